#!/usr/bin/python3
"""Corvex on real Wayland compositors, headless: sway and KWin's virtual session, each with waybar's tray.
Each check is one function, run on a fresh compositor by name (kwin_* on KWin, with two screens for
kwin_popover_on_the_clicked_screen; the others on sway):

    tst_wayland.py CHECK        (tst_wayland.py --list names them)

Needs CORVEX_APP and CORVEX_LOCALSERVICE, and runs as an unprivileged user (as-test-user) under
tests/support/with-keyring (CTest does both). With CORVEX_SCREENSHOT_DIR set, `sway_tray_popover` and
`kwin_popover_above_and_unlisted` and `kwin_popover_beside_the_click` save pictures of the popover there.
With CORVEX_KEEP_WORK=1, a failed check keeps its work folder (see tests/desktop/checkrun.py)."""

import os
import shutil
import subprocess
import sys

from wayland import (APP_ID, BAR_HEIGHT, HEIGHT, WIDTH, KWin, NotificationServer, Sway, add_faults, session_in_keyring,
                     steep_steps)
import pyatspi

from checkrun import run_named_check
from desktop import STEP, atspi_application, bus, check, descendants, log, run, states, text_of, wait_until, write_file

CHECKS = {}
EMAIL = "ann@example.com"


def wayland_check(function, desktop=None):
    """Registers a check of (desktop, service, files), by default on KWin with one screen for a kwin_ name,
    else on sway."""
    CHECKS[function.__name__] = (desktop or (KWin if function.__name__.startswith("kwin_") else Sway), function)
    return function


class Corvex:
    """The corvex executable started as a Wayland session starts it: no QT_QPA_PLATFORM, no DISPLAY. With
    `logging` (Qt's logging rules), its output goes to a log the check reads (`logged`)."""

    def __init__(self, desktop, service, logging=None):
        self.desktop = desktop
        environment = {"CORVEX_BASE_URL": service.url, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
        if logging:
            environment["QT_LOGGING_RULES"] = logging
        self.process = desktop.spawn("corvex", [os.environ["CORVEX_APP"]], quiet=bool(logging), env=environment)

    def logged(self, line):
        with open(self.desktop.logs["corvex"], errors="replace") as f:
            return any(line in logged for logged in f)

    def alive(self):
        return self.process.poll() is None

    def environment(self):
        with open(f"/proc/{self.process.pid}/environ", "rb") as f:
            return dict(entry.decode().partition("=")[::2] for entry in f.read().split(b"\0") if entry)

    def item(self):
        items = wait_until(self.desktop.tray_items, "Corvex's item in waybar's tray")
        service, _, path = items[0].partition("/")
        return bus().get_object(service, "/" + path, introspect=False)

    def click_icon(self, x=WIDTH - 20, y=BAR_HEIGHT // 2):
        """What a tray host sends on a left click of the icon: by default waybar's, at the icon."""
        self.item().Activate(x, y, dbus_interface="org.kde.StatusNotifierItem")

    def popover(self):
        # sway lists hidden windows too; KWin lists only those on screen.
        shown = [w for w in self.desktop.windows()
                 if w.get("pid") == self.process.pid and w.get("visible", True)]
        return shown[0] if shown else None

    def open_popover(self):
        self.click_icon()
        return wait_until(self.popover, "the popover after a click on the icon")

    def upload_ending_while_hidden(self, service, files):
        """Hands Corvex report.pdf as a file manager's "Send with Corvex" does, hides the popover that shows
        the upload, and waits for the upload's end."""
        # The transfer's creation waits, so the upload outlasts the hiding of the popover on a loaded machine.
        add_faults(service, [{"path": "/api/desktop/create_transfer.php", "delay_ms": 15000}])
        path = write_file(files, "report.pdf", size=12_000_000)
        subprocess.run([os.environ["CORVEX_APP"], path], env=dict(os.environ, CORVEX_BASE_URL=service.url),
                       timeout=STEP, check=True)
        wait_until(self.popover, "the popover showing the upload")
        self.click_icon()
        wait_until(lambda: self.popover() is None, "the popover to hide")
        check(not service.answered("/api/desktop/create_transfer.php"), "the upload ended before the popover hid")
        wait_until(lambda: service.answered("/api/desktop/create_transfer.php"), "the upload's transfer",
                   timeout=STEP * 2)

    def empty_field_focused(self):
        application = atspi_application("corvex") or atspi_application("Corvex")
        focused = descendants(application, lambda a: pyatspi.STATE_FOCUSED in states(a)) if application else []
        return bool(focused) and pyatspi.STATE_EDITABLE in states(focused[0]) and text_of(focused[0]) == ""

    def sign_in(self, service):
        """Types the address and the code into the popover, as a person does, each once its empty field has
        the keyboard. Each wtype is a new keyboard: its first keys are sent only once the popover has its
        keymap, after the pause."""
        wait_until(lambda: (self.popover() or {}).get("focused"), "the popover to take the keyboard")
        wait_until(self.empty_field_focused, "the address field to take the keyboard")
        run("wtype", "-s", "500", EMAIL, "-k", "Return")
        code = wait_until(lambda: service.code(EMAIL), "the sign-in code for the typed address")
        wait_until(self.empty_field_focused, "the code field to take the keyboard")
        run("wtype", "-s", "500", code)
        wait_until(lambda: service.answered("/api/desktop/transfers.php"), "the signed-in transfer list")


# --- the checks ------------------------------------------------------------------------------------------

@wayland_check
def sway_tray_popover(desktop, service, files):
    """Corvex runs natively on Wayland, its item registers with waybar's tray, and a click on the icon shows
    the popover floating under the icon, as the README's rule for sway places it; a second click hides it."""
    corvex = Corvex(desktop, service)
    environment = corvex.environment()
    check("QT_QPA_PLATFORM" not in environment and "DISPLAY" not in environment,
          "corvex was started with a platform or an X display")
    corvex.item()
    popover = corvex.open_popover()
    log(f"popover: {popover['type']} {popover['shell']} {popover['app_id']} {popover['rect']}")
    check(popover["shell"] == "xdg_shell", f"the popover is not a native Wayland window: {popover['shell']}")
    check(popover["app_id"] == APP_ID, f"the popover's app id is {popover['app_id']}")
    check(popover["type"] == "floating_con", f"sway tiled the popover: {popover['type']}")
    check(popover["sticky"], "the popover is not on every workspace")
    rect = popover["rect"]
    check(rect["width"] == 320, f"the popover is {rect['width']} wide")
    check(rect["y"] == BAR_HEIGHT and rect["x"] + rect["width"] == WIDTH,
          f"the popover at {rect} is not under the tray at the bar's right end")
    shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
    if shots:
        os.makedirs(shots, exist_ok=True)
        region = (WIDTH - 720, 0, 720, 540)
        wait_until(lambda: corvex.popover()["rect"]["height"] > 100, "the popover's first paint")
        desktop.screenshot(os.path.join(shots, "sway-popover.png"), *region)
    corvex.click_icon()
    wait_until(lambda: corvex.popover() is None, "the popover to hide on a second click")
    # Shown again, it is a new window to sway, placed by the rule again.
    again = corvex.open_popover()
    check(again["type"] == "floating_con" and again["rect"]["x"] == rect["x"] and again["rect"]["y"] == rect["y"],
          f"shown again, the popover is a {again['type']} at {again['rect']}")
    check(corvex.alive(), "corvex ended")


@wayland_check
def sway_clipboard_after_background_upload(desktop, service, files):
    """After a sign-in typed in the popover, a file handed to Corvex while the popover is hidden again before
    its upload ends: when it ends, the link is on the clipboard (wl-paste reads it from sway)."""
    corvex = Corvex(desktop, service)
    corvex.open_popover()
    corvex.sign_in(service)
    corvex.click_icon()
    wait_until(lambda: corvex.popover() is None, "the popover to hide")
    corvex.upload_ending_while_hidden(service, files)
    link = wait_until(lambda: "/d/" in desktop.clipboard() and desktop.clipboard(), "the link on the clipboard")
    check(service.download_status(link.strip()) == 200, f"the link {link} does not answer")
    check(corvex.popover() is None, "the popover came back")
    check(corvex.alive(), "corvex ended")


@wayland_check
def sway_without_wayland_plugin(desktop, service, files):
    """Where Qt's Wayland plugin is missing and no X server runs (sway here starts no Xwayland), corvex
    says so in one line and ends with a non-zero status. The plugin is hidden by a qt.conf beside a copy
    of the executable that points Qt at plugins without the platform ones."""
    app = os.path.join(files, "bin", "corvex")
    os.makedirs(os.path.dirname(app))
    shutil.copy(os.environ["CORVEX_APP"], app)
    os.makedirs(os.path.join(files, "plugins"))
    with open(os.path.join(files, "bin", "qt.conf"), "w") as f:
        f.write(f"[Paths]\nPlugins = {os.path.join(files, 'plugins')}\n")
    result = subprocess.run([app], env=dict(os.environ, CORVEX_BASE_URL=service.url), capture_output=True,
                            text=True, timeout=STEP)
    lines = result.stderr.strip().splitlines()
    log(f"exit {result.returncode}: {lines}")
    check(result.returncode != 0, "corvex ran without a platform plugin")
    check(result.returncode > 0, f"corvex was killed by signal {-result.returncode}")
    check(len(lines) == 1 and lines[0].startswith("corvex: no display could be opened"),
          f"not the one-line message: {lines}")


@wayland_check
def sway_scale_change_between_shows(desktop, service, files):
    """The output's scale goes from 1 to 2 while the popover is hidden. Shown again, the popover is 320
    wide, under the tray at the right end of the output's new logical width, and drawn at the new scale: a
    screenshot of it at scale 2 is 2 x 320 pixels across, and its text has edges between the two device
    pixels of a logical one. A window drawn at scale 1 and enlarged by sway has every pixel twice over,
    with no edge there."""
    corvex = Corvex(desktop, service)
    corvex.item()
    corvex.open_popover()
    corvex.click_icon()
    wait_until(lambda: corvex.popover() is None, "the popover to hide")
    desktop.set_scale(2)
    popover = corvex.open_popover()
    rect = popover["rect"]
    log(f"popover at scale 2: {rect}")
    check(rect["width"] == 320 and rect["y"] == BAR_HEIGHT and rect["x"] + rect["width"] == WIDTH // 2,
          f"at scale 2 the popover at {rect} is not 320 wide under the tray at the bar's right end")
    picture = os.path.join(os.environ.get("CORVEX_SCREENSHOT_DIR") or files, "sway-popover-scale-2.png")
    os.makedirs(os.path.dirname(picture), exist_ok=True)

    def painted():
        desktop.screenshot(picture, rect["x"], rect["y"], rect["width"], rect["height"])
        steps = steep_steps(picture)
        # Before its first frame the window is blank, without any edge.
        return steps if steps["inside"] + steps["between"] > 200 else None
    steps = wait_until(painted, "the popover's first frame at scale 2", interval=0.5)
    check(steps["width"] == 2 * 320, f"the picture of the popover at scale 2 is {steps['width']} pixels wide")
    check(steps["inside"] * 4 >= steps["between"], f"the popover was drawn at scale 1 and enlarged: {steps}")
    log(f"popover's picture at scale 2: {steps}")
    check(corvex.alive(), "corvex ended")


OTHER_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Another program")
window.set_default_size(900, 700)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


@wayland_check
def kwin_popover_above_and_unlisted(desktop, service, files):
    """On KWin, through its plasma shell: a click on the tray icon opens the popover out of the task manager
    and the window switcher, and it stays above a window of another program that opens and takes the focus
    after it; shown again, it is the same."""
    corvex = Corvex(desktop, service)
    corvex.item()
    for show in ("first", "second"):
        corvex.click_icon()
        popover = wait_until(corvex.popover, f"the popover's {show} show")
        log(f"popover: {popover}")
        check(popover["skipTaskbar"] and popover["skipSwitcher"], f"the popover is listed: {popover}")
        other = desktop.spawn(f"other-{show}", ["/usr/bin/python3", "-c", OTHER_WINDOW],
                              env={"GDK_BACKEND": "wayland"})

        def stacking():
            windows = {w["pid"]: w for w in desktop.windows()}
            return windows if other.pid in windows and windows[other.pid]["active"] else None
        windows = wait_until(stacking, "the other program's window to take the focus")
        check(corvex.process.pid in windows, "the popover went away when another window opened")
        check(windows[corvex.process.pid]["stackingOrder"] > windows[other.pid]["stackingOrder"],
              f"the popover went below the other window: {windows}")
        shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
        if shots and show == "first":
            os.makedirs(shots, exist_ok=True)
            desktop.screenshot(os.path.join(shots, "kwin-popover.png"), 0, 0, WIDTH, 800)
        other.terminate()
        other.wait()
        corvex.click_icon()
        wait_until(lambda: corvex.popover() is None, "the popover to hide on a second click")
    check(corvex.alive(), "corvex ended")


# Clicks on the icon as a tray host reports them, and the side of the click the popover opens on: waybar's
# icon at the right end of the top bar, and a panel's icon at the bottom right and at the top left, as
# Plasma's tray would report clicks in panels there.
KWIN_CLICKS = [("waybar's icon", WIDTH - 20, BAR_HEIGHT // 2, "below"),
               ("a bottom-right panel's icon", WIDTH - 30, HEIGHT - 15, "above"),
               ("a top-left panel's icon", 20, 15, "below")]


@wayland_check
def kwin_popover_beside_the_click(desktop, service, files):
    """On KWin, the popover opens where the tray host says the icon was clicked: below a click at the top of
    the screen, above one at the bottom, across the click's x, within a few pixels of the panel the click was
    in, and on the screen. KWin reports the window's geometry to its script."""
    corvex = Corvex(desktop, service)
    corvex.item()
    screen, = desktop.screens()
    for name, x, y, side in KWIN_CLICKS:
        corvex.click_icon(x, y)
        wait_until(lambda: popover_beside(corvex.popover(), x, y, side, screen),
                   f"the popover {side} the click on {name} at ({x}, {y})")
        shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
        if shots and name == "waybar's icon":
            os.makedirs(shots, exist_ok=True)
            desktop.screenshot(os.path.join(shots, "kwin-popover-beside-icon.png"), WIDTH - 720, 0, 720, 540)
        corvex.click_icon(x, y)
        wait_until(lambda: corvex.popover() is None, "the popover to hide on a second click")
    check(corvex.alive(), "corvex ended")


def popover_beside(popover, x, y, side, screen):
    """The popover (KWin's window data), once laid out, when it is `side` ("below" or "above") a click at (x,
    y), across the click's x, within a few pixels of the panel the click was in, and wholly on `screen`."""
    if not popover or popover["height"] < 100:  # before its content is laid out
        return None
    left, top, right, bottom = (popover["x"], popover["y"], popover["x"] + popover["width"],
                                popover["y"] + popover["height"])
    screen_bottom = screen["y"] + screen["height"]
    on_screen = (left >= screen["x"] and top >= screen["y"] and right <= screen["x"] + screen["width"]
                 and bottom <= screen_bottom)
    across = left <= x <= right
    # The click is taken for the middle of a panel along the screen's edge: the popover is clear of it, and
    # close.
    if side == "below":
        near = y < top <= 2 * y - screen["y"] + 10
    else:
        near = 2 * y - screen_bottom - 10 <= bottom < y
    if not (on_screen and across and near):
        return None
    log(f"click at ({x}, {y}): popover at {left},{top} {popover['width']}x{popover['height']}")
    return popover


# Clicks a tray host reports on two screens side by side, near the top and the bottom of each: at waybar's
# icon on the first screen, by the edge the screens share; at the first's bottom left; at the second's top
# left, by the shared edge; at the second's bottom right.
TWO_SCREEN_CLICKS = [("waybar's icon", WIDTH - 20, BAR_HEIGHT // 2, "below", 0),
                     ("a bottom-left panel's icon", 30, HEIGHT - 15, "above", 0),
                     ("a top-left panel's icon", WIDTH + 20, 15, "below", 1),
                     ("a bottom-right panel's icon", 2 * WIDTH - 30, HEIGHT - 15, "above", 1)]


def kwin_two_screens(function):
    return wayland_check(function, desktop=lambda: KWin(screens=2))


@kwin_two_screens
def kwin_popover_on_the_clicked_screen(desktop, service, files):
    """On KWin with two screens side by side, the popover opens on the screen of the click the tray host
    reports, beside it as on one screen, and wholly on that screen: a popover placed by the first screen's
    geometry, or by a screen list that is not KWin's, spills over the shared edge or opens on the other
    screen. The screens' geometry and the window's come from KWin."""
    screens = desktop.screens()
    check(len(screens) == 2 and screens[1]["x"] == screens[0]["x"] + screens[0]["width"],
          f"KWin's screens are not side by side: {screens}")
    corvex = Corvex(desktop, service)
    corvex.item()
    for name, x, y, side, index in TWO_SCREEN_CLICKS:
        corvex.click_icon(x, y)
        wait_until(lambda: popover_beside(corvex.popover(), x, y, side, screens[index]),
                   f"the popover {side} the click on {name} at ({x}, {y}), on screen {index} {screens[index]}")
        corvex.click_icon(x, y)
        wait_until(lambda: corvex.popover() is None, "the popover to hide on a second click")
    check(corvex.alive(), "corvex ended")


EARLIER_COPY = "copied before the upload"


@wayland_check
def kwin_copy_link_from_notification(desktop, service, files):
    """On KWin, which gives the clipboard only to the focused window: an upload that ends while the popover is
    hidden cannot copy its link, and Corvex does not mark it copied. The completion notification goes to a
    server that shows actions; a click on its "Copy link" in the server's focused window carries KWin's
    activation token, the popover takes the focus with it, and the link is on KWin's clipboard then (read with
    wl-paste through KWin's data control), marked copied."""
    notifications = NotificationServer(desktop)
    check("actions" in notifications.capabilities(), "the notification server shows no actions")
    # Signed in before, Corvex finds its session in the keyring: no keyboard is needed (KWin's virtual
    # session has none that a test can type with), and KWin asks for none before a copy.
    session_in_keyring(service, EMAIL)
    # What the person copied before: wl-paste finds nothing on a clipboard never copied to (it waits).
    desktop.spawn("earlier-copy", ["wl-copy", "--foreground", EARLIER_COPY])
    wait_until(lambda: desktop.clipboard() == EARLIER_COPY, "the earlier copy on KWin's clipboard")
    corvex = Corvex(desktop, service, logging="corvex.state.transfers.debug=true")
    corvex.item()
    wait_until(lambda: service.answered("/api/desktop/transfers.php"), "the restored session's transfer list")
    corvex.upload_ending_while_hidden(service, files)

    def announced():
        done = [n for n in notifications.received() if "report.pdf" in n["body"]]
        return done[0] if done else None
    notification = wait_until(announced, "the completion notification")
    log(f"notification: {notification}")
    copy_keys = [key for key, label in notification["actions"].items() if label == "Copy link"]
    check(copy_keys, f"the notification offers no \"Copy link\": {notification['actions']}")
    wait_until(lambda: corvex.logged("copy: the display refused the clipboard"), "KWin's refusal of the copy")
    held = desktop.clipboard()
    check(held == EARLIER_COPY, f"KWin's clipboard changed while KWin refused the copy: {held!r}")
    check(not corvex.logged("copy: marked copied"), "the link is marked copied while KWin refused it")

    # The person clicks "Copy link" in the server's window, which takes the focus with the click.
    desktop.activate(notifications.process.pid)
    # GTK may learn of its focus a moment after KWin says so; a click it refuses for that emits nothing.
    token = wait_until(lambda: notifications.click(notification["id"], copy_keys[0]), "the click on \"Copy link\"")
    log(f"KWin's activation token: {token}")
    wait_until(lambda: (corvex.popover() or {}).get("active"), "the popover to take the focus")
    check(desktop.activated_on_behalf("Corvex", "Notifications"),
          "KWin gave the popover the focus, but not for the notification server's token")
    link = wait_until(lambda: "/d/" in desktop.clipboard() and desktop.clipboard(), "the link on KWin's clipboard")
    check(service.download_status(link.strip()) == 200, f"the link {link} does not answer")
    wait_until(lambda: corvex.logged("copy: marked copied"), "the link marked copied")
    check(corvex.alive(), "corvex ended")


def main(argv):
    # A Wayland session names no platform: Qt picks its Wayland plugin from XDG_SESSION_TYPE.
    os.environ.pop("QT_QPA_PLATFORM", None)
    return run_named_check(argv, __doc__, CHECKS)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
