/*
 * Fetches the Wayland handles Qt already holds through its platform native interface, and builds
 * an awaitable round trip on them. roundTrip() sends a sync request whose callback finishes a
 * promise, and the coroutine resumes through the matching future. Off Wayland the lookups give
 * null and it returns at once.
 */
#include "platform/waylandconnection.h"

#include <QFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <QCoroFuture>

#include <wayland-client.h>

namespace corvex::WaylandConnection {

namespace {

void* nativeResource(const char* name, QWindow* window)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    return window ? native->nativeResourceForWindow(name, window)
                  : native->nativeResourceForIntegration(name);
}

// The sync's answer comes on the queue Qt dispatches, after every event sent before it.
const wl_callback_listener syncListener = {
    .done =
        [](void* data, wl_callback* callback, uint32_t) {
            // Takes back the promise that roundTrip() released into the listener's data, so it is
            // freed when this callback returns.
            std::unique_ptr<QPromise<void>> answered(static_cast<QPromise<void>*>(data));
            answered->finish();
            wl_callback_destroy(callback);
        },
};

} // namespace

wl_display* display()
{
    return static_cast<wl_display*>(nativeResource("wl_display", nullptr));
}

wl_surface* surface(QWindow& window)
{
    return static_cast<wl_surface*>(nativeResource("surface", &window));
}

QCoro::Task<> roundTrip()
{
    wl_display* connection = display();
    if (!connection)
        co_return;
    auto answered = std::make_unique<QPromise<void>>();
    answered->start();
    const QFuture<void> done = answered->future();
    wl_callback_add_listener(wl_display_sync(connection), &syncListener, answered.release());
    // Requests stay in a client-side buffer until flushed; without this the sync could sit unsent
    // while the coroutine waits for its answer.
    wl_display_flush(connection);
    co_await done;
}

} // namespace corvex::WaylandConnection
