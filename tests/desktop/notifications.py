"""Corvex's notifications on real notification daemons: dunst, whose history says what arrived (and which,
configured to, draws a notification's image), and xfce4-notifyd, which draws a notification's buttons for the
pointer to click."""

import os
import shutil
import subprocess
import time

from desktop import (STEP, FileManager, active_window, center, check, clear_clipboard, clipboard, geometry, log,
                     park_pointer, screenshot, visible_windows, wait_until, write_file, xdotool)


def drop_from_active_file_manager(desktop, corvex, files):
    """A file dragged from pcmanfm onto the open popover, pcmanfm staying the active window, so that the
    upload's end is announced in a notification; returns when its transfer is created."""
    x, y, width, height = corvex.popover_geometry()
    write_file(files, "report.pdf")
    manager = FileManager(desktop, files)
    manager.activate()
    manager.drag_to((x + width // 2, y + height // 2))
    wait_until(lambda: corvex.transfers_created(), "the dropped file's transfer", timeout=STEP * 2)


def read_qr_codes(path):
    """The texts of the QR codes zbarimg finds in the picture at `path`."""
    result = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True, timeout=60)
    return result.stdout.splitlines()


def notification_while_other_window_active(desktop, service, corvex, files):
    """A file dragged from pcmanfm onto the open popover, pcmanfm staying the active window: the upload
    ends with a notification in dunst."""
    corvex.sign_in()
    before = desktop.notifications_count()
    drop_from_active_file_manager(desktop, corvex, files)
    check(corvex.popover() is not None, "the popover closed")
    check(active_window() != corvex.popover(), "the popover became the active window")
    wait_until(lambda: desktop.notifications_count() > before, "a notification in dunst", timeout=20)
    summaries = [(n.get("summary"), n.get("body"), n.get("appname")) for n in desktop.notifications()]
    log(f"notifications: {summaries}")
    check(any(s == "Upload complete" and "report.pdf" in (b or "") for s, b, _ in summaries),
          f"no \"Upload complete\" notification for report.pdf: {summaries}")


def notification_actions(desktop, service, corvex, files):
    """xfce4-notifyd draws the completion notification's buttons; a click on "Copy link" puts the new link
    on the clipboard, and "Open" is offered beside it."""
    corvex.sign_in()
    drop_from_active_file_manager(desktop, corvex, files)
    # The link copied at the end of the upload is taken back off the clipboard, so only the button can
    # put it there again.
    link = wait_until(lambda: "/d/" in clipboard() and clipboard(), "the link on the clipboard after the upload")
    clear_clipboard()
    wait_until(lambda: clipboard() == "", "an empty clipboard")

    def both_buttons():
        shown = {b.name: b for b in desktop.notification_buttons() if b.name in ("Copy link", "Open")}
        return shown if len(shown) == 2 else None
    buttons = wait_until(both_buttons, "the notification's Copy link and Open buttons")
    shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
    if shots:
        os.makedirs(shots, exist_ok=True)
        park_pointer()
        time.sleep(1)  # the notification's fade-in ends; a picture, not a check
        screenshot(os.path.join(shots, "xfce-notification-actions.png"), 1280 - 480, 0, 480, 300)
    xdotool("mousemove", *center(buttons["Copy link"]))
    xdotool("click", 1)
    wait_until(lambda: clipboard() == link, "the link on the clipboard after a click on Copy link")


def notification_qr_code(desktop, service, corvex, files):
    """dunst, which says it draws a notification's image ("icon-static"), shows the completion
    notification with the QR code of the new link; zbarimg reads the link off the screen."""
    corvex.sign_in()
    drop_from_active_file_manager(desktop, corvex, files)
    link = wait_until(lambda: "/d/" in clipboard() and clipboard().strip(), "the link on the clipboard")
    notification = wait_until(lambda: visible_windows(name="^Dunst$"), "dunst's notification on screen")[0]
    x, y, width, height = geometry(notification)
    picture = os.path.join(files, "notification.png")

    def shown_code():
        screenshot(picture, x, y, width, height)
        return read_qr_codes(picture)
    codes = wait_until(shown_code, "a QR code in dunst's notification")
    check(codes == [link], f"the notification's QR code reads {codes}, not [{link!r}]")
    shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
    if shots:
        os.makedirs(shots, exist_ok=True)
        shutil.copy(picture, os.path.join(shots, "dunst-notification-qr-code.png"))
