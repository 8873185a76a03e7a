""""Send with Corvex" in a file manager's context menu, as a person uses it: PCManFM-Qt reading the action
from where `cmake --install` puts it, a right click on a file, the entry chosen, and the running Corvex
uploads the file. (Debian 12's GTK pcmanfm is built without file-manager actions.)"""

import os
import shutil
import subprocess
import time

from desktop import (STEP, CheckFailed, active_window, atspi_application, descendants, extents, geometry, log,
                     screenshot, visible_windows, wait_until, xdotool)

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "resources")
FILE_NAME = "holiday plan.pdf"


def _installed_action(work):
    """A data folder holding the action and the icon as `cmake --install` puts them, and a PATH folder where
    `corvex` is the executable under test (the action runs `corvex` from PATH)."""
    share = os.path.join(work, "share")
    for folder, source in (("file-manager/actions", "actions/com.driftbay.Corvex.desktop"),
                           ("icons/hicolor/scalable/apps", "icons/com.driftbay.Corvex.svg")):
        os.makedirs(os.path.join(share, folder))
        shutil.copy(os.path.join(SOURCE, source), os.path.join(share, folder))
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.environ["CORVEX_APP"], os.path.join(bin_dir, "corvex"))
    data_dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return {"XDG_DATA_DIRS": f"{share}:{data_dirs}", "PATH": f"{bin_dir}:{os.environ['PATH']}",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def _file_center(process):
    """The centre of the file's item in PCManFM-Qt's folder view."""
    application = atspi_application("pcmanfm-qt")
    if application is None:
        return None
    items = descendants(application, lambda a: a.name == FILE_NAME)
    if not items:
        return None
    x, y, width, height = extents(items[0])
    return (x + width // 2, y + height // 2) if width > 0 and x >= 0 else None


def _uploaded_names(service):
    return [r.get("fields", {}).get("file_name") for r in service.requests()
            if r["path"] == "/api/upload_chunk.php" and r.get("fields", {}).get("action") == "upload"]


def _start_file_manager(desktop, files):
    """PCManFM-Qt and its window. About one start in twenty on a loaded machine hangs before it shows a
    window (not a fault of Corvex's): its threads' stacks go to the log, and it is started once more."""
    environment = _installed_action(desktop.work)
    for attempt in (1, 2):
        manager = desktop.spawn(f"pcmanfm-qt-{attempt}", ["pcmanfm-qt", files], env=environment)
        try:
            window = wait_until(lambda: (visible_windows(pid=manager.pid) or [None])[0], "PCManFM-Qt's window",
                                timeout=STEP / 2 if attempt == 1 else STEP)
            return manager, window
        except CheckFailed:
            if attempt == 2:
                raise
            stacks = subprocess.run(["gdb", "-p", str(manager.pid), "-batch", "-ex", "thread apply all bt"],
                                    capture_output=True, text=True, timeout=60).stdout
            log(f"PCManFM-Qt showed no window; started again. Its stacks:\n{stacks[-4000:]}")
            manager.kill()
            manager.wait()


def send_with_context_menu(desktop, service, corvex, files):
    corvex.sign_in()
    with open(os.path.join(files, FILE_NAME), "wb") as f:
        f.write(b"%PDF-1.4 sent from the context menu\n" * 4000)
    manager, window = _start_file_manager(desktop, files)
    xdotool("windowactivate", "--sync", window)
    wait_until(lambda: active_window() == window, "PCManFM-Qt to be the active window")

    x, y = wait_until(lambda: _file_center(manager), "the file in PCManFM-Qt's folder view")
    xdotool("mousemove", x, y, "click", 3)
    # Qt puts no popup menu on the AT-SPI bus: the menu is found as a window, and its entry by the keyboard,
    # from the bottom: Properties, Compress, then the actions.
    menu = wait_until(lambda: [w for w in visible_windows(pid=manager.pid) if w != window],
                      "PCManFM-Qt's context menu")[0]
    xdotool("key", "Up", "Up", "Up")
    shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
    if shots:
        time.sleep(0.5)  # the highlight's paint; a picture, not a check
        os.makedirs(shots, exist_ok=True)
        mx, my, width, height = geometry(menu)
        left, top = max(0, x - 200), max(0, y - 120)
        screenshot(os.path.join(shots, "pcmanfm-qt-send-with-corvex.png"), left, top,
                   min(1280, mx + width + 60) - left, min(800, my + height + 40) - top)
    log("choose \"Send with Corvex\"")
    xdotool("key", "Return")
    wait_until(lambda: FILE_NAME in _uploaded_names(service), "the upload of the file sent from the menu",
               timeout=STEP * 2)
    wait_until(lambda: corvex.transfers_created(), "its transfer")
