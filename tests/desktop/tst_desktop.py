#!/usr/bin/python3
"""Corvex on a real X11 desktop made of programs we did not write: openbox, xfce4-panel's tray and task
list, dunst, pcmanfm, the AT-SPI bus. Each check is one function, run on a fresh desktop by name:

    tst_desktop.py CHECK        (tst_desktop.py --list names them)

Needs CORVEX_APP and CORVEX_LOCALSERVICE, and runs under tests/support/with-keyring and with-xvfb (CTest
does both). With CORVEX_SCREENSHOT_DIR set, `session` saves pictures of the tray and the popover there.
With CORVEX_KEEP_WORK=1, a failed check keeps its work folder (see checkrun.py)."""

import os
import sys
import time

import pyatspi

from checkrun import run_named_check
from contextmenu import send_with_context_menu
from notifications import notification_actions, notification_qr_code, notification_while_other_window_active
from desktop import (STEP, Corvex, Desktop, FileManager, center, check, clear_clipboard, clipboard, do_action,
                     holds_for, is_showing, log, park_pointer, screenshot, states, text_of, wait_until,
                     window_property, write_file, xdotool)

CHECKS = {}


def desktop_check(panel="top", notifier="dunst"):
    """Registers a check of (desktop, service, corvex, files), run with Corvex started on the desktop."""
    def register(function):
        def run(desktop, service, files):
            corvex = Corvex(desktop, service)
            function(desktop, service, corvex, files)
            check(corvex.alive(), "corvex ended during the check")
        CHECKS[function.__name__] = (lambda: Desktop(panel=panel, notifier=notifier), run)
        return function
    return register


def buttons_named(corvex, text):
    return [a for a in corvex.accessibles(lambda a: a.getRole() in (pyatspi.ROLE_PUSH_BUTTON,
                                                                    pyatspi.ROLE_TOGGLE_BUTTON)
                                          and text in (a.name or ""))]


# --- What works today: the path from the tray icon to a link ------------------------------------------

@desktop_check()
def session(desktop, service, corvex, files):
    """The icon in xfce4-panel's tray opens the popover; a typed sign-in; a file dragged from pcmanfm onto
    the popover is uploaded and its link lands on the clipboard."""
    corvex.sign_in()
    popover = corvex.popover()
    x, y, width, height = corvex.popover_geometry()
    panel = desktop.panel_geometry()
    check(y >= panel[1] + panel[3] - 1, f"the popover ({x},{y}) covers the panel {panel}")
    shots = os.environ.get("CORVEX_SCREENSHOT_DIR")
    region = (1280 - 720, 0, 720, 540)
    if shots:
        os.makedirs(shots, exist_ok=True)
        park_pointer()
        time.sleep(1)  # the list's first paint settles; a picture, not a check
        screenshot(os.path.join(shots, "xfce-popover-before.png"), *region)

    write_file(files, "report.pdf")
    manager = FileManager(desktop, files)
    manager.activate()
    manager.drag_to((x + width // 2, y + height // 2))
    wait_until(lambda: corvex.transfers_created(), "the dropped file's transfer", timeout=STEP * 2)
    check(corvex.popover() == popover, "the popover went away during the upload")
    link = wait_until(lambda: "/d/" in clipboard() and clipboard(), "the link on the clipboard")
    check(service.download_status(link.strip()) == 200, f"the link {link} does not answer")
    if shots:
        park_pointer()
        time.sleep(1.5)  # the new row's first paint settles; a picture, not a check
        screenshot(os.path.join(shots, "xfce-popover-after.png"), *region)



# --- 1: the popover keeps the edge that faces the tray ------------------------------------------------

def placement_keeps_edge(desktop, service, corvex, files):
    corvex.sign_in()
    park_pointer()
    first = corvex.popover_geometry()
    log(f"popover at {first}")
    panel = desktop.panel_geometry()
    if desktop.panel == "top":
        check(first[1] >= panel[1] + panel[3] - 1, f"the popover {first} covers the top panel {panel}")
    else:
        check(first[1] + first[3] <= panel[1] + 1, f"the popover {first} covers the bottom panel {panel}")

    seen = []

    def edge_kept(g):
        if desktop.panel == "top":
            return g[0] == first[0] and g[1] == first[1]
        return g[0] == first[0] and g[1] + g[3] == first[1] + first[3]

    def watch_until(condition, what):
        def step():
            g = corvex.popover_geometry()
            if g and (not seen or seen[-1] != g):
                seen.append(g)
                log(f"popover at {g}")
            return g and condition(g)
        wait_until(step, what, timeout=STEP * 2, interval=0.05)

    # An upload handed over from a terminal: the popover grows for the progress, then holds a row.
    corvex.send_with_command_line(write_file(files, "report.pdf"))
    watch_until(lambda g: g[3] != first[3], "the popover's height to change with the upload")
    wait_until(lambda: corvex.transfers_created(), "the transfer", timeout=STEP * 2)
    time.sleep(0.5)
    watch_until(lambda g: True, "the popover after the upload")
    moved = [g for g in seen if not edge_kept(g)]
    check(not moved, f"the popover moved while its height changed: {first} then {seen}")

    # Settings and Back, clicked as a person does, the pointer leaving afterwards.
    before = corvex.popover_geometry()
    settings = corvex.find("the Settings button", lambda a: a.name == "Settings")
    xdotool("mousemove", *center(settings), "click", 1)
    park_pointer()
    watch_until(lambda g: g[3] != before[3], "the settings screen's height")
    back = corvex.find("the Back button", lambda a: a.name == "Back")
    xdotool("mousemove", *center(back), "click", 1)
    park_pointer()
    watch_until(lambda g: g[3] == before[3], "the main screen's height again")
    moved = [g for g in seen if not edge_kept(g)]
    check(not moved, f"the popover moved while its height changed: {first} then {seen}")


@desktop_check(panel="top")
def placement_under_top_panel(desktop, service, corvex, files):
    """Under a top panel the popover's top edge stays where it was placed as it grows and shrinks."""
    placement_keeps_edge(desktop, service, corvex, files)


@desktop_check(panel="bottom")
def placement_above_bottom_panel(desktop, service, corvex, files):
    """Above a bottom panel the popover's bottom edge stays where it was placed."""
    placement_keeps_edge(desktop, service, corvex, files)


# --- 2 and 3: keyboard and screen readers -------------------------------------------------------------

@desktop_check()
def accessible_actions(desktop, service, corvex, files):
    """The accessible Press and Toggle actions do what a click does: Upload Files opens its chooser,
    Settings opens the settings, "Start Corvex at login" writes the autostart entry, Copy copies."""
    corvex.sign_in()
    corvex.send_with_command_line(write_file(files, "report.pdf"))
    wait_until(lambda: corvex.transfers_created(), "the transfer", timeout=STEP * 2)
    link_row = corvex.find("the transfer's copy button",
                           lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and "Copy" in (a.name or ""))
    # The copy after the upload put the link there already: empty the clipboard first.
    clear_clipboard()
    wait_until(lambda: clipboard() == "", "an empty clipboard")
    do_action(link_row, "press", "Press", "click")
    wait_until(lambda: "/d/" in clipboard(), "the accessible Copy to put the link on the clipboard", timeout=20)

    windows_before = set(w for w in _corvex_windows(corvex))
    upload = corvex.find("the Upload Files button", lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                         and (a.name or "").startswith("Upload Files"))
    do_action(upload, "press", "Press", "click")
    wait_until(lambda: set(_corvex_windows(corvex)) - windows_before,
               "the accessible Press on Upload Files to open its chooser", timeout=20)
    xdotool("key", "Escape")
    wait_until(lambda: not (set(_corvex_windows(corvex)) - windows_before - {corvex.popover()}),
               "the chooser to close")
    corvex.open_popover()

    settings = corvex.find("the Settings button", lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                           and a.name == "Settings")
    do_action(settings, "press", "Press", "click")
    login = corvex.find("the accessible Press on Settings to show \"Start Corvex at login\"",
                        lambda a: "Start Corvex at login" in (a.name or ""), timeout=20)
    entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "com.driftbay.Corvex.desktop")
    check(not os.path.exists(entry), "an autostart entry before the switch was turned on")
    do_action(login, "toggle", "press", "Press", "click")
    wait_until(lambda: os.path.exists(entry), "the accessible Toggle to write the autostart entry", timeout=20)
    do_action(login, "toggle", "press", "Press", "click")
    wait_until(lambda: not os.path.exists(entry), "the accessible Toggle to remove the autostart entry",
               timeout=20)


def _corvex_windows(corvex):
    from desktop import visible_windows
    return visible_windows(pid=corvex.process.pid)


@desktop_check()
def accessible_names(desktop, service, corvex, files):
    """Names say what and which; texts and messages are exposed; what is hidden is not offered."""
    corvex.open_popover()
    email = corvex.find("the e-mail field", lambda a: pyatspi.STATE_EDITABLE in states(a))
    check(email.name and email.name != "you@example.com",
          f"the e-mail field is named {email.name!r}, its placeholder, not what it asks for")
    code = corvex.sign_in(wrong_code_first=True)
    corvex.find("\"Invalid code.\" exposed as a text",
                lambda a: "Invalid code." in (a.name or "") or "Invalid code." in text_of(a), timeout=20)
    corvex.finish_sign_in(code)
    corvex.send_with_command_line(write_file(files, "report.pdf"))
    wait_until(lambda: corvex.transfers_created(), "the transfer", timeout=STEP * 2)
    corvex.find("the row's title \"report.pdf\" exposed",
                lambda a: a.getRole() != pyatspi.ROLE_PUSH_BUTTON
                and ("report.pdf" == (a.name or "") or "report.pdf" == text_of(a)), timeout=20)
    copy = corvex.find("a copy button", lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                       and "Copy" in (a.name or ""))
    check("report.pdf" in copy.name, f"the copy button is named {copy.name!r}, without its transfer")
    # Buttons that are not on screen (the revoke confirmation) are not offered.
    offered = [a for a in corvex.accessibles(lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
               if not is_showing(a) and pyatspi.STATE_FOCUSABLE in states(a)
               and pyatspi.STATE_ENABLED in states(a)]
    check(not offered, "hidden buttons are offered as focusable and enabled: "
          + ", ".join(repr(a.name) for a in offered))


@desktop_check()
def keyboard_after_escape(desktop, service, corvex, files):
    """Escape closes a revoke confirmation; the focus leaves its hidden button, and Space then revokes
    nothing."""
    corvex.sign_in()
    corvex.send_with_command_line(write_file(files, "report.pdf"))
    wait_until(lambda: corvex.transfers_created(), "the transfer", timeout=STEP * 2)
    corvex.activate_popover()
    # The row's actions show under the pointer.
    copy = corvex.find("the copy button", lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                       and "Copy" in (a.name or ""))
    xdotool("mousemove", *center(copy))
    revoke = corvex.find("the row's revoke button", lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                         and (a.name or "").startswith("Revoke link"))
    xdotool("mousemove", *center(revoke), "click", 1)
    confirm = corvex.find("the revoke confirmation", lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                          and a.name == "Revoke")
    xdotool("key", "Escape")
    wait_until(lambda: not is_showing(confirm), "Escape to close the confirmation")
    park_pointer()
    focused = wait_until(corvex.focused, "a focused control")
    check(is_showing(focused), f"the focus stays on the hidden {focused.name!r}")
    xdotool("key", "space")
    check(holds_for(lambda: not any("revoke" in r["path"] for r in service.requests()), 3),
          "Space after Escape revoked the transfer")


# --- 5, 6, 7: the window, the item, the menu ----------------------------------------------------------

@desktop_check()
def no_task_list_entry(desktop, service, corvex, files):
    """The popover skips the task bar and the pager, the states every task list and pager honour; and
    xfce4-panel's task list, when it can be read, has no Corvex button while it has pcmanfm's."""
    write_file(files, "report.pdf")
    manager = FileManager(desktop, files)
    popover = corvex.open_popover()
    state = window_property(popover, "_NET_WM_STATE")
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, f"the popover does not skip the task bar: {state.strip()}")
    check("_NET_WM_STATE_SKIP_PAGER" in state, f"the popover does not skip the pager: {state.strip()}")
    # The panel sometimes registers a truncated accessible tree that never fills in; then its task list
    # cannot be read at all (not even pcmanfm's button, the control), and only the states above stand.
    def manager_listed():
        try:
            return any(os.path.basename(files) in name for name in desktop.tasklist_buttons())
        except Exception:  # noqa: BLE001 - an unreadable tree is what is being found out
            return False

    if holds_for(lambda: not manager_listed(), 20):
        log("the task list cannot be read over AT-SPI this time: checked through the window's states only")
        return
    # The task list adds a button shortly after a window maps: give it the time it takes for pcmanfm.
    xdotool("windowactivate", manager.window)
    check(holds_for(lambda: not any("Corvex" in n for n in desktop.tasklist_buttons()), 3),
          f"the task list shows Corvex: {desktop.tasklist_buttons()}")


@desktop_check()
def tray_item_title(desktop, service, corvex, files):
    """The item's Title, as the panel reads it over D-Bus, is the product's name."""
    title = str(corvex.item_property("Title"))
    check(title == "Corvex", f"the tray item's Title is {title!r}")


@desktop_check()
def open_menu_item(desktop, service, corvex, files):
    """"Open Corvex" in the icon's menu, chosen as the panel chooses it (the item's com.canonical.dbusmenu
    Event): shows the popover when hidden, and leaves it shown when it is open."""
    import dbus
    service_name, _ = corvex.item_service_and_path()
    menu_path = str(corvex.item_property("Menu"))
    menu = dbus.Interface(dbus.SessionBus().get_object(service_name, menu_path, introspect=False),
                          "com.canonical.dbusmenu")
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    items = {str(child[1].get("label", "")): int(child[0]) for child in layout[2]}
    check("Open Corvex" in items, f"no \"Open Corvex\" in the menu: {list(items)}")

    def choose_open():
        menu.Event(items["Open Corvex"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))

    check(corvex.popover() is None, "the popover shows before anything was chosen")
    choose_open()
    wait_until(corvex.popover, "\"Open Corvex\" to show the popover", timeout=20)
    choose_open()
    # The menu's answer comes after the event was handled.
    menu.GetLayout(0, 0, dbus.Array([], signature="s"))
    check(holds_for(lambda: corvex.popover() is not None, 3), "\"Open Corvex\" hid the open popover")


desktop_check()(send_with_context_menu)
desktop_check()(notification_while_other_window_active)
desktop_check(notifier="xfce4-notifyd")(notification_actions)
desktop_check(notifier="dunst-images")(notification_qr_code)


if __name__ == "__main__":
    sys.exit(run_named_check(sys.argv, __doc__, CHECKS))
