#pragma once

#include <QCoroTask>

struct wl_display;
struct wl_surface;
class QWindow;

namespace corvex::WaylandConnection {

// Qt's connection to the Wayland compositor, or null on any other platform.
wl_display* display();
// The surface of a window that has one (a window Qt has shown once), or null.
wl_surface* surface(QWindow& window);

// Ends once the compositor has answered every request sent before it, and Qt has handled what the
// compositor said meanwhile (a cancelled clipboard offer, for instance). Ends at once off Wayland.
QCoro::Task<> roundTrip();

} // namespace corvex::WaylandConnection
