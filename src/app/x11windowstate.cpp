#include "x11windowstate.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace corvex {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, false, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply)
        atom = reply->atom;
    std::free(reply);
    return atom;
}

// The atoms of the window states: asked of the server once per process, not at every show.
struct StateAtoms
{
    xcb_atom_t state;
    std::array<xcb_atom_t, 2> skipped;
};

const StateAtoms& stateAtoms(xcb_connection_t* connection)
{
    static const StateAtoms atoms{.state = internAtom(connection, "_NET_WM_STATE"),
                                  .skipped = {internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                              internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")}};
    return atoms;
}

} // namespace

void skipTaskbarAndPager(QWindow& window)
{
    // The offscreen platform answers as an X11 application too, without a connection.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != u"xcb" || !x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const StateAtoms& atoms = stateAtoms(connection);
    // An unmapped window's state is ours to write; the window manager reads it when the window maps.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        atoms.state, XCB_ATOM_ATOM, 32, atoms.skipped.size(), atoms.skipped.data());
    xcb_flush(connection);
}

} // namespace corvex
