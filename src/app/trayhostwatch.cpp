/*
 * Waits for a tray host by combining bus notifications with direct queries, under a time limit.
 * Both a new watcher and a newly registered host lead to checkHost(), and a positive answer, the
 * timeout or a missing bus ends in finish(), which reports the result once.
 */
#include "trayhostwatch.h"

#include "app/statusnotifieritem.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace corvex {

TrayHostWatch::TrayHostWatch(std::chrono::milliseconds limit, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(limit);
    connect(&m_limit, &QTimer::timeout, this, [this] { finish(false); });
}

void TrayHostWatch::start()
{
    if (!m_bus.isConnected()) {
        // Queued, so that finished() arrives after start() has returned, as it does on the other
        // paths.
        QMetaObject::invokeMethod(
            this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    m_watcher = new QDBusServiceWatcher(StatusNotifierWatcher::service, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::checkHost);
    m_bus.connect(StatusNotifierWatcher::service, StatusNotifierWatcher::path, StatusNotifierWatcher::service,
                  QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(checkHost()));
    m_limit.start();
    // The notifications cover only later changes; this finds a host that is already there.
    checkHost();
}

void TrayHostWatch::checkHost()
{
    auto* call =
        new QDBusPendingCallWatcher(m_bus.asyncCall(StatusNotifierWatcher::hostRegisteredQuery()), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        // A negative or failed answer does not end the wait, since a host may still register
        // before the limit.
        if (reply.isValid() && reply.value().variant().toBool())
            finish(true);
    });
}

void TrayHostWatch::finish(bool hostFound)
{
    // Several queries can be under way together, and a late answer must not report again.
    if (m_done)
        return;
    m_done = true;
    // Nothing of the watch stays behind to wake the process later.
    m_limit.stop();
    if (m_watcher) {
        // finish() is not called from this watcher's own signal, because checkHost() gets its
        // answer asynchronously, so it can be deleted directly.
        delete m_watcher;
        m_watcher = nullptr;
        m_bus.disconnect(StatusNotifierWatcher::service, StatusNotifierWatcher::path,
                         StatusNotifierWatcher::service, QStringLiteral("StatusNotifierHostRegistered"), this,
                         SLOT(checkHost()));
    }
    emit finished(hostFound);
}

} // namespace corvex
