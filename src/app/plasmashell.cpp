/*
 * Looks for KDE's plasma shell in the Wayland registry, over the connection WaylandConnection
 * supplies, and uses it to give a window's surface its popover role, flags and position. connect()
 * does one roundtrip on a queue of its own and passes queue and shell to the new object, which
 * destroys both. makePopover() returns the handle that move() needs later.
 */
#include "app/plasmashell.h"

#include "platform/waylandconnection.h"

#include <QLoggingCategory>
#include <QWindow>

#include <wayland-client.h>

#include "plasma-shell-client-protocol.h"

#include <algorithm>
#include <cstring>

namespace corvex {

namespace {

Q_LOGGING_CATEGORY(lcPlasmaShell, "corvex.tray.plasmashell", QtWarningMsg)

// The applet-popup role (version 8) keeps the popover above other windows and lets it take the keyboard.
constexpr unsigned appletPopupVersion = ORG_KDE_PLASMA_SURFACE_ROLE_APPLETPOPUP_SINCE_VERSION;

// Filled by registryListener during the roundtrip in connect(); `shell` stays null when the
// interface is not announced.
struct Binding
{
    org_kde_plasma_shell* shell = nullptr;
    unsigned version = 0;
};

const wl_registry_listener registryListener = {
    .global =
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
            auto* binding = static_cast<Binding*>(data);
            if (binding->shell || std::strcmp(interface, org_kde_plasma_shell_interface.name) != 0)
                return;
            // The lower of the two versions: an offer of 6 is bound at 6, an offer of 9 at 8.
            binding->version = std::min<unsigned>(version, appletPopupVersion);
            binding->shell = static_cast<org_kde_plasma_shell*>(
                wl_registry_bind(registry, name, &org_kde_plasma_shell_interface, binding->version));
        },
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

} // namespace

std::unique_ptr<PlasmaShell> PlasmaShell::connect()
{
    wl_display* display = WaylandConnection::display();
    if (!display)
        return nullptr;
    wl_event_queue* queue = wl_display_create_queue(display);
    // The wrapper lets the registry start out on the new queue without moving the display itself,
    // whose events Qt dispatches. The shell bound through the registry inherits that queue.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    Binding binding;
    wl_registry_add_listener(registry, &registryListener, &binding);
    // Once, at launch: the globals come in one answer.
    wl_display_roundtrip_queue(display, queue);
    // The listener points at the local `binding`, so the registry must not outlive this call.
    wl_registry_destroy(registry);
    if (!binding.shell) {
        wl_event_queue_destroy(queue);
        return nullptr;
    }
    qCDebug(lcPlasmaShell) << "org_kde_plasma_shell version" << binding.version;
    return std::unique_ptr<PlasmaShell>(new PlasmaShell(queue, binding.shell, binding.version));
}

PlasmaShell::PlasmaShell(wl_event_queue* queue, org_kde_plasma_shell* shell, unsigned version)
    : m_queue(queue), m_shell(shell), m_version(version)
{}

PlasmaShell::~PlasmaShell()
{
    // The shell goes before the queue it is attached to.
    org_kde_plasma_shell_destroy(m_shell);
    wl_event_queue_destroy(m_queue);
}

PlasmaShell::SurfaceRole PlasmaShell::makePopover(QWindow& window, std::optional<QPoint> position) const
{
    SurfaceRole role(nullptr, &org_kde_plasma_surface_destroy);
    wl_surface* surface = WaylandConnection::surface(window);
    if (!surface)
        return role;
    role.reset(org_kde_plasma_shell_get_surface(m_shell, surface));
    // A request newer than the bound version is a protocol error, which ends the whole connection,
    // so each one is checked first.
    if (m_version >= appletPopupVersion)
        org_kde_plasma_surface_set_role(role.get(), ORG_KDE_PLASMA_SURFACE_ROLE_APPLETPOPUP);
    if (m_version >= ORG_KDE_PLASMA_SURFACE_SET_SKIP_TASKBAR_SINCE_VERSION)
        org_kde_plasma_surface_set_skip_taskbar(role.get(), 1);
    if (m_version >= ORG_KDE_PLASMA_SURFACE_SET_SKIP_SWITCHER_SINCE_VERSION)
        org_kde_plasma_surface_set_skip_switcher(role.get(), 1);
    if (position)
        org_kde_plasma_surface_set_position(role.get(), position->x(), position->y());
    // Requests wait in the client's buffer until a flush; this sends them now.
    wl_display_flush(WaylandConnection::display());
    return role;
}

void PlasmaShell::move(const SurfaceRole& role, QPoint position)
{
    if (!role)
        return;
    org_kde_plasma_surface_set_position(role.get(), position.x(), position.y());
    wl_display_flush(WaylandConnection::display());
}

} // namespace corvex
