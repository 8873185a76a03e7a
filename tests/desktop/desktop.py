"""A real X11 desktop for Corvex's tests: openbox, xfce4-panel (its tray hosts StatusNotifierItems, its task
list shows windows), dunst or xfce4-notifyd, the AT-SPI bus, pcmanfm as a file manager, the local service and the corvex
executable. Run under tests/support/with-keyring and with-xvfb, which give it a private bus, HOME, keyring
and display. Every wait is on a condition with a generous deadline: the machine may be loaded."""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import dbus
import pyatspi

# A step on a loaded 2-core machine under the sanitizers.
STEP = 60
HERE = os.path.dirname(os.path.abspath(__file__))


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


def wait_until(predicate, what, timeout=STEP, interval=0.1):
    """The predicate's first true value; a predicate that raises counts as false (a window or an accessible
    that went away in the meantime)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # noqa: BLE001 - the reason is reported if the wait fails
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise CheckFailed(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def holds_for(predicate, seconds, interval=0.1):
    """Whether the predicate stays true for `seconds`: for what must not happen after an action, such as
    a window closing."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            return False
        time.sleep(interval)
    return True


def run(*argv, env=None, check_status=True, timeout=30):
    result = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=timeout)
    if check_status and result.returncode != 0:
        raise CheckFailed(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def _die_with_parent():
    # A test that dies takes its programs with it.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


# --- X11 -----------------------------------------------------------------------------------------------

def xdotool(*arguments):
    return run("xdotool", *[str(a) for a in arguments])


def visible_windows(name=None, pid=None):
    """Mapped windows with a title matching `name` and of the process `pid` (xdotool 3.2016 finds nothing
    when given both, so the process is checked here)."""
    arguments = ["search", "--onlyvisible"] + (["--name", name] if name is not None else ["--pid", str(pid)])
    result = subprocess.run(["xdotool", *arguments], capture_output=True, text=True, timeout=30)
    windows = [int(line) for line in result.stdout.split()]
    if name is not None and pid is not None:
        windows = [w for w in windows if _window_pid(w) == pid]
    return windows


def _window_pid(window):
    result = subprocess.run(["xdotool", "getwindowpid", str(window)], capture_output=True, text=True,
                            timeout=30)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def geometry(window):
    """(x, y, width, height) of a window on the screen."""
    info = run("xwininfo", "-id", str(window))
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def window_property(window, name):
    return run("xprop", "-id", str(window), name)


def active_window():
    result = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=30)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def screenshot(path, x, y, width, height):
    # GDK reads the root window; the test's own process holds no window.
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    check(pixbuf is not None, "the screen could not be read")
    pixbuf.savev(path, "png", [], [])


# --- files, the pointer, the clipboard ---------------------------------------------------------------

def write_file(folder, name, size=200_000):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write((b"%PDF-1.4 Corvex on a real desktop\n" * (size // 34 + 1))[:size])
    return path


def park_pointer():
    """The pointer goes far from the tray and the popover, so a window placed at the pointer shows."""
    xdotool("mousemove", 90, 400)


def clipboard():
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                            timeout=10)
    return result.stdout if result.returncode == 0 else ""


def clear_clipboard():
    # xclip stays behind as the owner of the empty clipboard: its output must not be waited for.
    subprocess.run(["xclip", "-selection", "clipboard", "/dev/null"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=10, check=True)


# --- D-Bus ---------------------------------------------------------------------------------------------

def bus():
    return dbus.SessionBus()


def has_owner(name):
    return bool(bus().name_has_owner(name))


def bus_property(service, path, interface, name):
    proxy = bus().get_object(service, path, introspect=False)
    return dbus.Interface(proxy, "org.freedesktop.DBus.Properties").Get(interface, name)


# --- AT-SPI --------------------------------------------------------------------------------------------

def atspi_applications(name):
    """The applications of that name on the AT-SPI bus (GTK's bridge may register a program twice, one
    registration holding nothing)."""
    found = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == name:
            # Read the application as it is now: without a main loop here, the client's cache never
            # hears of children that come and go.
            application.clearCache()
            found.append(application)
    return found


def atspi_application(name):
    """The registration of that name that holds the most."""
    found = atspi_applications(name)
    return max(found, key=lambda a: a.childCount) if found else None


def descendants(root, predicate=lambda a: True, limit=4000):
    found = []
    stack = [root]
    seen = 0
    while stack and seen < limit:
        node = stack.pop()
        seen += 1
        if node is None:
            continue
        try:
            if node is not root and predicate(node):
                found.append(node)
            stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        except Exception:  # noqa: BLE001 - a node that went away while walking
            continue
    return found


def states(accessible):
    return set(accessible.getState().getStates())


def is_showing(accessible):
    return pyatspi.STATE_SHOWING in states(accessible) and pyatspi.STATE_VISIBLE in states(accessible)


def extents(accessible):
    e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def center(accessible):
    x, y, width, height = extents(accessible)
    return (x + width // 2, y + height // 2)


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def do_action(accessible, *names):
    """Runs the first of the named accessible actions that the object offers; answers its name."""
    action = accessible.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for name in names:
        if name in offered:
            check(action.doAction(offered.index(name)), f"the action {name} was refused")
            return name
    raise CheckFailed(f"{accessible.name!r} offers none of {names}, only {offered}")


# --- The programs --------------------------------------------------------------------------------------

class Desktop:
    """openbox, the AT-SPI bus, xfconfd, xfce4-panel with a task list and a tray, and a notification daemon:
    dunst, whose history can be read (as "dunst-images", drawing notifications' images too), or
    xfce4-notifyd, which draws a notification's buttons. `panel` is
    "top" or "bottom". What the programs write goes to a work folder of its own."""

    # What tests/support/with-xvfb gives.
    size = (1280, 800)

    def __init__(self, panel="top", notifier="dunst"):
        self.panel = panel
        self.notifier = notifier
        self.work = tempfile.mkdtemp(prefix="corvex-desktop.")
        self.processes = []
        self.logs = {}

    def spawn(self, name, argv, env=None, quiet=True):
        log_path = os.path.join(self.work, name + ".log")
        self.logs[name] = log_path
        output = open(log_path, "wb") if quiet else None
        environment = dict(os.environ)
        environment.update(env or {})
        process = subprocess.Popen(argv, stdout=output, stderr=subprocess.STDOUT if quiet else None,
                                   env=environment, preexec_fn=_die_with_parent)
        self.processes.append((name, process))
        return process

    def start(self):
        run("xsetroot", "-solid", "#4a5a6e")
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                   "openbox to manage the screen")
        self.spawn("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until(lambda: has_owner("org.a11y.Bus"), "the AT-SPI bus")
        # The registry answers before any program registers: a GTK program that comes first may be
        # registered with half its tree.
        wait_until(lambda: pyatspi.Registry.getDesktop(0).childCount >= 0, "the AT-SPI registry")
        # The private bus activates nothing: the panel's settings daemon is started here.
        self.spawn("xfconfd", ["/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"])
        wait_until(lambda: has_owner("org.xfce.Xfconf"), "xfconfd")
        channel_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel_dir, exist_ok=True)
        with open(os.path.join(HERE, "xfce4-panel.xml")) as template:
            position = "p=6;x=0;y=0" if self.panel == "top" else "p=8;x=0;y=0"
            content = template.read().replace("@POSITION@", position)
        with open(os.path.join(channel_dir, "xfce4-panel.xml"), "w") as channel:
            channel.write(content)
        self.spawn("xfce4-panel", ["xfce4-panel", "--disable-wm-check"])
        wait_until(lambda: has_owner("org.kde.StatusNotifierWatcher"), "xfce4-panel's tray")
        wait_until(lambda: visible_windows(name="^xfce4-panel$") or self._panel_window(),
                   "the panel on screen")
        # The app's icon where a package installs it, so notifications show it as they would for a user.
        icons = os.path.join(os.environ["XDG_DATA_HOME"], "icons", "hicolor", "scalable", "apps")
        os.makedirs(icons, exist_ok=True)
        shutil.copy(os.path.join(HERE, "..", "..", "src", "resources", "icons", "com.driftbay.Corvex.svg"), icons)
        if self.notifier.startswith("dunst"):
            dunst_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "dunst")
            os.makedirs(dunst_dir, exist_ok=True)
            with open(os.path.join(HERE, "dunstrc")) as template:
                config = template.read()
            if self.notifier == "dunst-images":
                # A notification's image drawn as it is sent, not scaled down to dunst's default 128 pixels.
                config = config.replace("icon_position = off", "icon_position = left\n    max_icon_size = 0")
            with open(os.path.join(dunst_dir, "dunstrc"), "w") as dunstrc:
                dunstrc.write(config)
            self.spawn("dunst", ["dunst"])
        else:
            self.spawn("xfce4-notifyd", ["/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"])
        wait_until(lambda: has_owner("org.freedesktop.Notifications"), self.notifier)
        log(f"desktop up: openbox, xfce4-panel ({self.panel}), {self.notifier}, AT-SPI")

    def _panel_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                             capture_output=True, text=True).stdout.split()
        return [int(w) for w in out]

    def panel_geometry(self):
        candidates = [geometry(w) for w in self._panel_window()]
        candidates = [g for g in candidates if g[2] >= 1000]
        check(candidates, "no panel across the screen")
        return candidates[0]

    def stop(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()

    def remove_work(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def screenshot(self, path, x, y, width, height):
        screenshot(path, x, y, width, height)

    def picture_of_failure(self):
        """What the screen showed when the check failed, for the person reading the log."""
        path = os.path.join(self.work, "failure.png")
        try:
            self.screenshot(path, 0, 0, *self.size)
            log(f"the screen at the failure: {path}")
        except Exception:  # noqa: BLE001 - the picture is a help, not a check
            pass

    def dump_logs(self):
        for name, path in self.logs.items():
            if name == "corvex":
                continue
            try:
                with open(path, "rb") as f:
                    content = f.read().decode(errors="replace").strip()
            except OSError:
                continue
            if content:
                print(f"--- {name} ---\n{content[-3000:]}", file=sys.stderr)

    # --- the tray ---

    def tray_items(self):
        return [str(i) for i in bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                             "org.kde.StatusNotifierWatcher",
                                             "RegisteredStatusNotifierItems")]

    def panel_accessibles(self, predicate):
        """Accessibles of the panel and its plugins (the tray runs in a wrapper process)."""
        found = []
        for name in ("xfce4-panel", "wrapper-2.0"):
            for application in atspi_applications(name):
                found += descendants(application, predicate)
        return found

    def tasklist_buttons(self):
        # The task list's buttons are toggle buttons named after their windows.
        return [a.name for a in self.panel_accessibles(
            lambda a: a.getRole() == pyatspi.ROLE_TOGGLE_BUTTON and a.name)]

    # --- notifications ---

    def notifications(self):
        """Every notification dunst received: those on screen are moved to its history first."""
        run("dunstctl", "close-all")
        history = json.loads(run("dunstctl", "history"))
        return [{key: value.get("data") for key, value in entry.items()} for entry in history["data"][0]]

    def notification_buttons(self):
        """The buttons xfce4-notifyd draws on the notifications it shows, by their labels."""
        found = []
        for application in atspi_applications("xfce4-notifyd"):
            found += descendants(application, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name)
        return found

    def notifications_count(self):
        return sum(int(run("dunstctl", "count", kind).strip() or 0) for kind in ("displayed", "history"))


class LocalService:
    def __init__(self, desktop):
        self.desktop = desktop
        self.data = os.path.join(desktop.work, "service")
        os.makedirs(self.data, mode=0o700)
        process = desktop.spawn("localservice", [os.environ["CORVEX_LOCALSERVICE"], "--dev", "--port", "0",
                                                 "--data-dir", self.data])
        self.process = process
        self.url = wait_until(self._listening, "the local service to listen", timeout=STEP)

    def _listening(self):
        check(self.process.poll() is None, "the local service ended")
        with open(self.desktop.logs["localservice"]) as f:
            match = re.search(r"listening on (http://\S+)", f.read())
        return match.group(1) if match else None

    def get(self, path):
        try:
            with urllib.request.urlopen(self.url + path, timeout=10) as reply:
                return json.loads(reply.read())
        except urllib.error.HTTPError:
            return None

    def code(self, email):
        answer = self.get("/__dev/code?email=" + urllib.parse.quote(email))
        return answer.get("code") if answer else None

    def requests(self):
        return self.get("/__dev/requests")["requests"]

    def answered(self, path, status=200):
        return any(r["path"] == path and r["status"] == status for r in self.requests())

    def download_status(self, url):
        try:
            with urllib.request.urlopen(url, timeout=10) as reply:
                return reply.status
        except urllib.error.HTTPError as error:
            return error.code


class Corvex:
    """The corvex executable on this desktop, with accessibility on."""

    EMAIL = "ann@example.com"

    def __init__(self, desktop, service):
        self.desktop = desktop
        self.service = service
        # Its output goes to the test's, so that a sanitizer report shows there.
        self.process = desktop.spawn("corvex", [os.environ["CORVEX_APP"]], quiet=False, env={
            "CORVEX_BASE_URL": service.url,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
        })
        wait_until(lambda: self.desktop.tray_items(), "Corvex's item in the panel's tray")
        self.item = self.desktop.tray_items()[0]

    def alive(self):
        return self.process.poll() is None

    def item_service_and_path(self):
        service, _, path = self.item.partition("/")
        return service, "/" + path

    def item_property(self, name):
        service, path = self.item_service_and_path()
        return bus_property(service, path, "org.kde.StatusNotifierItem", name)

    # --- the popover ---

    def popover(self):
        windows = visible_windows(name="^Corvex$", pid=self.process.pid)
        return windows[0] if windows else None

    def popover_geometry(self):
        window = self.popover()
        return geometry(window) if window else None

    def tray_icon_center(self):
        """Where the icon is: the tray is the panel's last plugin, and with Corvex its only item, the icon is
        the square at the panel's end. (The panel's AT-SPI tree is not read here: GTK's bridge registers
        it with half its tree in some runs.)"""
        x, y, width, height = self.desktop.panel_geometry()
        return (x + width - height // 2, y + height // 2)

    def click_tray_icon(self, button=1):
        xdotool("mousemove", *self.tray_icon_center(), "click", button)

    def open_popover(self):
        """A left click on the icon, until the popover shows (a click on a busy machine may come before
        the icon is ready for it)."""
        for attempt in range(4):
            if self.popover():
                break
            log(f"click on the tray icon at {self.tray_icon_center()}")
            self.click_tray_icon()
            try:
                wait_until(self.popover, "the popover after a click on the icon", timeout=20)
            except CheckFailed:
                continue
        return wait_until(self.popover, "the popover", timeout=5)

    def application(self):
        return wait_until(lambda: atspi_application("corvex") or atspi_application("Corvex"),
                          "Corvex on the AT-SPI bus")

    def accessibles(self, predicate):
        return descendants(self.application(), predicate)

    def find(self, what, predicate, timeout=STEP):
        def one():
            found = [a for a in self.accessibles(predicate) if is_showing(a)]
            return found[0] if found else None
        return wait_until(one, what, timeout=timeout)

    def focused(self):
        found = self.accessibles(lambda a: pyatspi.STATE_FOCUSED in states(a))
        return found[0] if found else None

    # --- the person's path ---

    def sign_in(self, wrong_code_first=False):
        """Types the address and the code into the popover, as a person does. With `wrong_code_first`, a
        wrong code goes first and the sign-in stops there, for finish_sign_in()."""
        self.open_popover()
        wait_until(lambda: (xdotool("getwindowfocus", "getwindowname").strip() == "Corvex"),
                   "the popover to take the keyboard")
        xdotool("type", "--delay", "30", self.EMAIL)
        xdotool("key", "Return")
        code = wait_until(lambda: self.service.code(self.EMAIL), "the sign-in code")
        # The code screen's empty field takes the keyboard.
        wait_until(self._empty_field_focused, "the code field to take the keyboard")
        if wrong_code_first:
            wrong = "".join(str((int(d) + 1) % 10) for d in code)
            xdotool("type", "--delay", "40", wrong)
            wait_until(lambda: self.service.answered("/api/desktop/auth_verify_otp.php", 400),
                       "the service to refuse the wrong code")
            return code
        xdotool("type", "--delay", "40", code)
        self.wait_signed_in()
        return code

    def finish_sign_in(self, code):
        """After a wrong code: the field emptied and the right code typed."""
        self.activate_popover()
        xdotool("key", "ctrl+a", "BackSpace")
        wait_until(self._empty_field_focused, "the code field to be emptied")
        xdotool("type", "--delay", "40", code)
        self.wait_signed_in()

    def activate_popover(self):
        window = self.popover()
        xdotool("windowactivate", window)
        wait_until(lambda: active_window() == window, "the popover to be the active window")

    def _empty_field_focused(self):
        field = self.focused()
        return field is not None and pyatspi.STATE_EDITABLE in states(field) and text_of(field) == ""

    def wait_signed_in(self):
        wait_until(lambda: self.service.answered("/api/desktop/transfers.php"), "the signed-in transfer list")

    def send_with_command_line(self, path):
        """`corvex FILE`, as a file manager's "Open with" or a terminal runs it: the running one uploads."""
        result = subprocess.run([os.environ["CORVEX_APP"], path], env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                                timeout=STEP)
        check(result.returncode == 0, f"corvex {path} ended with {result.returncode}")

    def transfers_created(self):
        return [r for r in self.service.requests()
                if r["path"] == "/api/desktop/create_transfer.php" and r["status"] == 200]


class FileManager:
    """pcmanfm showing a folder, accessible through GTK 2's bridge."""

    def __init__(self, desktop, folder):
        self.desktop = desktop
        self.folder = folder
        self.process = desktop.spawn("pcmanfm", ["pcmanfm", "--no-desktop", folder],
                                     env={"GTK_MODULES": "gail:atk-bridge", "NO_AT_BRIDGE": "0"})
        self.window = wait_until(lambda: (visible_windows(pid=self.process.pid) or [None])[0],
                                 "the file manager's window")

    def activate(self):
        xdotool("windowactivate", "--sync", self.window)
        wait_until(lambda: active_window() == self.window, "the file manager to be the active window")

    def item_center(self):
        """The centre of the one file's icon in the folder view."""
        def find():
            application = atspi_application("pcmanfm")
            if application is None:
                return None
            icons = descendants(application, lambda a: a.getRole() == pyatspi.ROLE_ICON
                                and a.parent is not None and a.parent.getRole() == pyatspi.ROLE_LAYERED_PANE)
            if not icons:
                return None
            x, y, width, height = extents(icons[0])
            return (x + width // 2, y + height // 2) if width > 0 and x >= 0 else None
        return wait_until(find, "the file's icon in the file manager")

    def drag_to(self, target):
        """A person's drag: press on the icon, small moves to start it, travel, release over the target."""
        x, y = self.item_center()
        xdotool("mousemove", x, y)
        time.sleep(0.2)  # pacing of a hand, not a wait for a condition
        xdotool("mousedown", 1)
        for step in range(1, 6):
            xdotool("mousemove", x + 4 * step, y + 4 * step)
            time.sleep(0.05)
        tx, ty = target
        for step in range(1, 11):
            xdotool("mousemove", x + (tx - x) * step // 10, y + (ty - y) * step // 10)
            time.sleep(0.08)
        xdotool("mousemove", tx + 2, ty + 2)
        time.sleep(0.3)
        xdotool("mousemove", tx, ty)
        time.sleep(0.3)
        xdotool("mouseup", 1)
