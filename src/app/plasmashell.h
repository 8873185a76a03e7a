#pragma once

#include <QPoint>

#include <memory>
#include <optional>

class QWindow;
struct org_kde_plasma_shell;
struct org_kde_plasma_surface;
struct wl_event_queue;

namespace corvex {

// KDE's plasma-shell protocol, which KWin offers to its own shell and to other programs: the one way a
// Wayland window can stay above other windows and out of the task manager and the window switcher there.
// Other compositors offer none, and decide themselves.
class PlasmaShell
{
public:
    // A window's standing with the shell, for as long as it is shown: Qt gives a window a new surface each
    // time it is shown.
    using SurfaceRole = std::unique_ptr<org_kde_plasma_surface, void (*)(org_kde_plasma_surface*)>;

    // The compositor's plasma shell, or null when it offers none to this program.
    static std::unique_ptr<PlasmaShell> connect();
    ~PlasmaShell();

    // Makes `window` the tray's popover: above other windows, without a task-manager or switcher entry,
    // at `position` (the desktop's coordinates) when given, else where KWin places it (the screen's
    // middle). Called before it is shown (after create()), so that the shell knows the role when the
    // window appears.
    SurfaceRole makePopover(QWindow& window, std::optional<QPoint> position) const;
    // Moves a shown popover, as when its height changes and the edge facing the icon stays.
    static void move(const SurfaceRole& role, QPoint position);

private:
    PlasmaShell(wl_event_queue* queue, org_kde_plasma_shell* shell, unsigned version);

    // The shell's objects have their own queue: the compositor sends them nothing Qt should dispatch.
    wl_event_queue* m_queue;
    org_kde_plasma_shell* m_shell;
    unsigned m_version;
};

} // namespace corvex
