"""Real Wayland compositors for Corvex's tests, headless: sway with waybar's tray, and KWin's virtual session
(with waybar's tray too: KWin hosts layer-shell bars, and Plasma's own tray needs the whole Plasma shell). Run as an unprivileged
user (tests/wayland/as-test-user) under tests/support/with-keyring, which gives a private bus, HOME, keyring
and a 0700 XDG_RUNTIME_DIR. The X11 desktop's harness (tests/desktop/desktop.py) lends its waits, its
process handling and the local service."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.request

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))

from desktop import Desktop, bus, bus_property, check, has_owner, log, run, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "com.driftbay.Corvex"
WIDTH, HEIGHT = 1280, 800
BAR_HEIGHT = 30

# What the README asks sway users to add: the popover floats, on every workspace, at the right end of the
# area under a top bar, where the tray is. A Wayland client cannot place its window, and sway does not
# clamp one moved past the output's edge: the popover's left edge goes to the right end, then back by its
# width.
SWAY_RULE = (f'for_window [app_id="{APP_ID}" title="^Corvex$"] '
             "floating enable, sticky enable, move position 100 ppt 0 ppt, move left 320 px")


class WaylandDesktop(Desktop):
    """What both compositors share: waybar's tray along the top, the clipboard, the tray's items."""

    size = (WIDTH, HEIGHT)
    # The output waybar shows on; every output when None.
    bar_output = None

    def start_accessibility(self):
        """The AT-SPI bus, through which the checks see which field has the keyboard, as on X11."""
        self.spawn("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until(lambda: has_owner("org.a11y.Bus"), "the AT-SPI bus")

    def start_bar(self):
        waybar_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "waybar")
        os.makedirs(waybar_dir, exist_ok=True)
        with open(os.path.join(waybar_dir, "config"), "w") as f:
            config = {"layer": "top", "position": "top", "height": BAR_HEIGHT, "modules-right": ["tray"],
                      "tray": {"icon-size": 20, "spacing": 8}}
            if self.bar_output:
                config["output"] = self.bar_output
            json.dump(config, f)
        self.spawn("waybar", ["waybar"])
        # waybar's tray is the watcher items register with.
        wait_until(lambda: has_owner("org.kde.StatusNotifierWatcher"), "waybar's tray")

    def tray_items(self):
        return [str(i) for i in bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                             "org.kde.StatusNotifierWatcher",
                                             "RegisteredStatusNotifierItems")]

    def clipboard(self):
        result = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True, timeout=10)
        return result.stdout if result.returncode == 0 else ""


class KWin(WaylandDesktop):
    """KWin's virtual session (no GPU, no input devices) with waybar's tray. Window data comes from KWin
    scripts, which print it to KWin's log. With `screens` > 1, that many outputs of WIDTH x HEIGHT, which
    KWin lays out side by side from the left, and waybar on the first."""

    scripts = 0

    def __init__(self, screens=1):
        super().__init__()
        self.screen_count = screens
        self.size = (WIDTH * screens, HEIGHT)
        if screens > 1:
            self.bar_output = "Virtual-0"

    def start(self):
        # The installed binary carries a file capability that a sandbox may refuse to run: a copy has none.
        # Its platform plugin loads only in a program named kwin_wayland.
        binary = os.path.join(self.work, "kwin", "kwin_wayland")
        os.makedirs(os.path.dirname(binary))
        shutil.copy("/usr/bin/kwin_wayland", binary)
        os.environ.pop("DISPLAY", None)
        os.environ.pop("WAYLAND_DISPLAY", None)
        compositor = {"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE",
                      # screenshots are for trusted programs only
                      "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                      # scripts' output; and which activation token gave a window the focus
                      "QT_LOGGING_RULES": "kwin_scripting=true;kwin_core.debug=true"}
        self.spawn("kwin", [binary, "--virtual", "--socket", "corvex-kwin", "--width", str(WIDTH),
                            "--height", str(HEIGHT), "--output-count", str(self.screen_count)], env=compositor)
        runtime = os.environ["XDG_RUNTIME_DIR"]
        wait_until(lambda: os.path.exists(os.path.join(runtime, "corvex-kwin")), "KWin's Wayland socket")
        wait_until(lambda: has_owner("org.kde.KWin"), "KWin on the session bus")
        self.session = {"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE",
                        "WAYLAND_DISPLAY": "corvex-kwin"}
        os.environ.update(self.session)
        self.start_accessibility()
        self.start_bar()
        wait_until(lambda: self.work_area()["y"] == BAR_HEIGHT, "waybar's exclusive zone in KWin's work area")
        log("desktop up: KWin (virtual), waybar")

    def run_script(self, body):
        """Runs a KWin script and answers what it printed (one line)."""
        self.scripts += 1
        marker = f"corvex-script-{self.scripts}"
        path = os.path.join(self.work, marker + ".js")
        with open(path, "w") as f:
            f.write(f'print("{marker} " + JSON.stringify((function() {{ {body} }})()));\n')
        scripting = bus().get_object("org.kde.KWin", "/Scripting", introspect=False)
        scripting.loadScript(path, marker, dbus_interface="org.kde.kwin.Scripting")
        scripting.start(dbus_interface="org.kde.kwin.Scripting")

        def printed():
            with open(self.logs["kwin"], errors="replace") as f:
                found = re.search(re.escape(marker) + r" (.*)", f.read())
            return found.group(1) if found else None
        answer = json.loads(wait_until(printed, f"KWin's script {marker}"))
        scripting.unloadScript(marker, dbus_interface="org.kde.kwin.Scripting")
        os.remove(path)
        return answer

    def activated_on_behalf(self, caption, owner):
        """Whether KWin's log says it gave the focus to the window `caption` for an activation token that the
        window `owner` asked for."""
        line = f'activating .*caption="{re.escape(caption)}".* on behalf of .*caption="{re.escape(owner)}"'
        with open(self.logs["kwin"], errors="replace") as f:
            return re.search(line, f.read()) is not None

    def work_area(self):
        area = self.run_script("const a = workspace.clientArea(KWin.MaximizeArea, workspace.activeScreen, "
                               "workspace.currentDesktop); return {x: a.x, y: a.y, width: a.width, "
                               "height: a.height};")
        return area

    def screens(self):
        """KWin's screens in its order, each {x, y, width, height} in the desktop's coordinates."""
        return self.run_script("const screens = []; for (let i = 0; i < workspace.numScreens; i++) { "
                               "const a = workspace.clientArea(KWin.ScreenArea, i, workspace.currentDesktop); "
                               "screens.push({x: a.x, y: a.y, width: a.width, height: a.height}); } "
                               "return screens;")

    def windows(self):
        """The windows KWin manages, with what the checks read of them."""
        return self.run_script(
            "return workspace.clientList().map(w => ({pid: w.pid, caption: w.caption, "
            "resourceClass: String(w.resourceClass), x: w.x, y: w.y, width: w.width, height: w.height, "
            "keepAbove: w.keepAbove, skipTaskbar: w.skipTaskbar, skipSwitcher: w.skipSwitcher, "
            "active: w.active, layer: w.layer, stackingOrder: w.stackingOrder}));")

    def activate(self, pid):
        """Gives the focus to the window of the program `pid`, as a click on it does."""
        self.run_script(f"const w = workspace.clientList().find(c => c.pid == {pid}); "
                        "if (w) workspace.activeClient = w; return Boolean(w);")
        wait_until(lambda: any(w["pid"] == pid and w["active"] for w in self.windows()),
                   f"the window of {pid} to take the focus")

    def screenshot(self, path, x, y, width, height):
        """KWin's ScreenShot2 interface (KWin has no wlr-screencopy for grim): the pixels come through a pipe,
        32-bit with their layout in the answer."""
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
        read_end, write_end = os.pipe()
        shooter = bus().get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2", introspect=False)
        answer = shooter.CaptureArea(x, y, dbus.UInt32(width), dbus.UInt32(height), dbus.Dictionary({}, signature="sv"),
                                     dbus.types.UnixFd(write_end),
                                     dbus_interface="org.kde.KWin.ScreenShot2")
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            pixels = bytearray(pipe.read())
        # QImage's 32-bit formats hold B, G, R, A in memory on this little-endian machine.
        pixels[0::4], pixels[2::4] = pixels[2::4], pixels[0::4]
        image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(pixels)), GdkPixbuf.Colorspace.RGB, True, 8,
                                                int(answer["width"]), int(answer["height"]), int(answer["stride"]))
        image.savev(path, "png", [], [])


class Sway(WaylandDesktop):
    """sway on a headless output, waybar with its tray along the top. The compositor's environment
    (WAYLAND_DISPLAY, SWAYSOCK, no DISPLAY) is in `self.session` for the programs started on it."""

    def start(self):
        config = os.path.join(self.work, "sway.conf")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {WIDTH}x{HEIGHT} position 0 0\n"
                    # No X server: a Qt without its Wayland plugin must fail, not fall back to X11.
                    "xwayland disable\n"
                    f"{SWAY_RULE}\n")
        runtime = os.environ["XDG_RUNTIME_DIR"]
        compositor = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
                      "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "sway"}
        os.environ.pop("DISPLAY", None)
        os.environ.pop("WAYLAND_DISPLAY", None)
        self.sway = self.spawn("sway", ["sway", "--config", config], env=compositor)
        display = wait_until(lambda: self._wayland_socket(runtime), "sway's Wayland socket")
        ipc = wait_until(lambda: (glob.glob(os.path.join(runtime, f"sway-ipc.*.{self.sway.pid}.sock"))
                                  or [None])[0], "sway's IPC socket")
        self.session = dict(compositor, WAYLAND_DISPLAY=display, SWAYSOCK=ipc)
        os.environ.update(self.session)
        wait_until(lambda: self.swaymsg("get_outputs"), "sway to answer on its IPC socket")
        # A seat without devices has no keyboard, so no window ever gets the focus's serial, and wlroots
        # refuses the clipboard to a client it never gave one. A person has a keyboard: wtype's virtual one
        # stays while it sleeps, typing nothing.
        self.spawn("keyboard", ["wtype", "-s", str(24 * 3600 * 1000)])
        wait_until(lambda: any(i["type"] == "keyboard" for i in self.swaymsg("get_inputs")),
                   "the virtual keyboard in sway's seat")

        self.start_accessibility()
        self.start_bar()
        wait_until(lambda: self.bar_height() == BAR_HEIGHT, "waybar's exclusive zone")
        log("desktop up: sway, waybar")

    @staticmethod
    def _wayland_socket(runtime):
        sockets = [os.path.basename(p) for p in glob.glob(os.path.join(runtime, "wayland-*"))
                   if not p.endswith(".lock")]
        return sockets[0] if sockets else None

    def swaymsg(self, kind, *command):
        return json.loads(run("swaymsg", "--raw", "-t", kind, *command))

    def bar_height(self):
        """The height waybar reserves: what the workspace leaves of the output's."""
        workspaces = self.swaymsg("get_workspaces")
        return HEIGHT - workspaces[0]["rect"]["height"] if workspaces else None

    def set_scale(self, scale):
        """Changes the output's scale, as a person does in sway's settings, and waits for waybar to follow."""
        self.swaymsg("command", "output", "HEADLESS-1", "scale", str(scale))
        wait_until(lambda: self.swaymsg("get_outputs")[0]["scale"] == scale, f"the output at scale {scale}")
        wait_until(lambda: self.swaymsg("get_workspaces")[0]["rect"]["height"] == HEIGHT // scale - BAR_HEIGHT,
                   f"waybar's exclusive zone at scale {scale}")

    def windows(self):
        """Every window in sway's tree (tiled and floating), as sway's IPC describes it."""
        found = []
        stack = [self.swaymsg("get_tree")]
        while stack:
            node = stack.pop()
            if node.get("pid"):
                found.append(node)
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def screenshot(self, path, x, y, width, height):
        run("grim", "-g", f"{x},{y} {width}x{height}", path)



class NotificationServer:
    """tests/wayland/notification-server on the compositor: a notification server with a window of its own,
    whose action clicks carry the compositor's activation token."""

    def __init__(self, desktop):
        self.process = desktop.spawn("notifications", [os.path.join(HERE, "notification-server")],
                                     env={"GDK_BACKEND": "wayland"})
        wait_until(lambda: has_owner("org.freedesktop.Notifications"), "the notification server on the bus")
        wait_until(lambda: any(w["pid"] == self.process.pid for w in desktop.windows()),
                   "the notification server's window")

    def _proxy(self):
        return bus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                introspect=False)

    def capabilities(self):
        return [str(c) for c in self._proxy().GetCapabilities(dbus_interface="org.freedesktop.Notifications")]

    def received(self):
        return json.loads(self._proxy().Received(dbus_interface="com.driftbay.CorvexTest.Clicks"))

    def click(self, notification_id, key):
        """Clicks the button `key` of a notification; answers the activation token the compositor gave."""
        return str(self._proxy().Click(dbus.UInt32(notification_id), key,
                                       dbus_interface="com.driftbay.CorvexTest.Clicks"))


def session_in_keyring(service, email):
    """Signs `email` in at the service and leaves the session in the keyring where Corvex keeps it, as a
    Corvex that signed in before and was started again finds it. The token goes to secret-tool on its
    input, never on a command line."""
    def post(path, body):
        request = urllib.request.Request(service.url + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read())
    post("/api/desktop/auth_send_otp.php", {"email": email})
    code = wait_until(lambda: service.code(email), "the sign-in code")
    token = post("/api/desktop/auth_verify_otp.php", {"email": email, "code": code})["session_token"]
    for account, label, value in (("session_token", "Corvex session", token), ("user_email", "Corvex e-mail", email)):
        stored = subprocess.run(["secret-tool", "store", "--label", label, "service", "com.driftbay.macos",
                                 "account", account], input=value, text=True, capture_output=True, timeout=10)
        check(stored.returncode == 0, f"secret-tool could not store the {account}: {stored.stderr.strip()}")


def add_faults(service, faults):
    request = urllib.request.Request(service.url + "/__dev/faults", data=json.dumps({"faults": faults}).encode(),
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10).close()


def steep_steps(path):
    """Counts the steps of more than 96 in brightness between horizontal neighbours in a PNG picture taken
    at scale 2: those inside a logical pixel (between device columns 2k and 2k + 1) and those between two.
    A window drawn at scale 1 and enlarged has none inside."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    picture = GdkPixbuf.Pixbuf.new_from_file(path)
    width, channels, stride = picture.get_width(), picture.get_n_channels(), picture.get_rowstride()
    pixels = picture.get_pixels()
    counts = {"width": width, "inside": 0, "between": 0}
    for y in range(picture.get_height()):
        row = pixels[y * stride:y * stride + width * channels]
        brightness = [(299 * r + 587 * g + 114 * b) // 1000
                      for r, g, b in zip(row[0::channels], row[1::channels], row[2::channels])]
        for x in range(width - 1):
            if abs(brightness[x] - brightness[x + 1]) > 96:
                counts["inside" if x % 2 == 0 else "between"] += 1
    return counts
