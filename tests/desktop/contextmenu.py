""""Send with Corvex" in pcmanfm's context menu, as a person uses it: the file-manager action installed where
libfm reads system-wide actions, a right click on a file, the entry chosen, and the running Corvex uploads
the file."""

import os
import shutil

import pyatspi

from desktop import (STEP, FileManager, atspi_application, center, check, descendants, extents, is_showing, log,
                     screenshot, wait_until, xdotool)

ACTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "resources", "actions")
LABEL = "Send with Corvex"


def _installed_action(work):
    """A data folder holding the action as `cmake --install` puts it, and a PATH folder where `corvex` is the
    executable under test (the action runs `corvex` from PATH)."""
    share = os.path.join(work, "share")
    actions = os.path.join(share, "file-manager", "actions")
    os.makedirs(actions)
    shutil.copy(os.path.join(ACTIONS, "com.driftbay.Corvex.desktop"), actions)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.environ["CORVEX_APP"], os.path.join(bin_dir, "corvex"))
    data_dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return {"XDG_DATA_DIRS": f"{share}:{data_dirs}", "PATH": f"{bin_dir}:{os.environ['PATH']}"}


def _menu_item(manager):
    application = atspi_application("pcmanfm")
    if application is None:
        return None
    items = descendants(application, lambda a: a.getRole() == pyatspi.ROLE_MENU_ITEM and a.name == LABEL)
    shown = [item for item in items if is_showing(item) and extents(item)[2] > 0]
    return shown[0] if shown else None


def _uploaded_names(service):
    return [r.get("fields", {}).get("file_name") for r in service.requests()
            if r["path"] == "/api/upload_chunk.php" and r.get("fields", {}).get("action") == "upload"]


def send_with_context_menu(desktop, service, corvex, files):
    corvex.sign_in()
    path = os.path.join(files, "holiday plan.pdf")
    with open(path, "wb") as f:
        f.write(b"%PDF-1.4 sent from the context menu\n" * 4000)
    manager = FileManager(desktop, files, env=_installed_action(desktop.work))
    manager.activate()

    x, y = manager.item_center()
    xdotool("mousemove", x, y, "click", 3)
    item = wait_until(lambda: _menu_item(manager), f"\"{LABEL}\" in pcmanfm's context menu")
    shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
    if shots:
        os.makedirs(shots, exist_ok=True)
        ix, iy, width, height = extents(item)
        left, top = max(0, x - 240), max(0, y - 160)
        screenshot(os.path.join(shots, "pcmanfm-send-with-corvex.png"), left, top,
                   min(1280 - left, ix + width + 80 - left), min(800 - top, iy + height + 260 - top))

    log(f"choose \"{LABEL}\" at {center(item)}")
    xdotool("mousemove", *center(item), "click", 1)
    wait_until(lambda: corvex.transfers_created(), "the transfer of the file sent from the menu", timeout=STEP * 2)
    wait_until(lambda: "holiday plan.pdf" in _uploaded_names(service), "the file's upload")
    check(corvex.alive(), "the running Corvex ended")
