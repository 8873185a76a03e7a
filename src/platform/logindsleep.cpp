/*
 * Turns logind's sleep signal into sleepComing() and wokeUp(), and takes or drops one inhibitor
 * lock per Lock value over D-Bus. hold() records the wish and, unless a request is pending or a
 * descriptor is open, has ask() send an asynchronous Inhibit call whose answer brings the
 * descriptor. release() clears both wish and descriptor. isHeld() therefore turns true only after
 * the answer has arrived, not when hold() returns.
 */
#include "logindsleep.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

namespace corvex {
namespace {

Q_LOGGING_CATEGORY(lcSleep, "corvex.sleep")

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleep::LogindSleep(QObject* parent) : QObject(parent), m_bus(QDBusConnection::systemBus())
{
    // Both steps must succeed: without the signal subscription, hold() asks for no lock either.
    m_available =
        m_bus.isConnected() && m_bus.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                                             SLOT(onPrepareForSleep(bool)));
    if (!m_available)
        qCInfo(lcSleep) << "no system bus: uploads neither hold back nor notice the system's sleep";
}

void LogindSleep::hold(Lock lock)
{
    LockState& lockState = state(lock);
    lockState.wanted = true;
    // A pending request is reused: hold, release, hold before the answer sends one Inhibit call,
    // and the answer finds wanted true again and keeps the lock.
    if (m_available && !lockState.asking && !lockState.descriptor.isValid())
        ask(lock);
}

void LogindSleep::release(Lock lock)
{
    LockState& lockState = state(lock);
    lockState.wanted = false;
    lockState.descriptor = QDBusUnixFileDescriptor(); // closing the descriptor releases the lock
}

bool LogindSleep::isHeld(Lock lock) const
{
    return state(lock).descriptor.isValid();
}

void LogindSleep::ask(Lock lock)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Corvex")
         << (lock == Lock::delay ? tr("Pausing the upload before the system sleeps") : tr("Uploading files"))
         << (lock == Lock::delay ? QStringLiteral("delay") : QStringLiteral("block"));
    state(lock).asking = true;
    // This object is both parent and context, so an answer that comes after its destruction runs
    // no lambda.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, lock](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                LockState& lockState = state(lock);
                // Cleared before the error check, so that after a refusal the next hold() can ask
                // again.
                lockState.asking = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answered;
                if (reply.isError()) {
                    qCInfo(lcSleep) << "logind refused a sleep lock:" << reply.error().message();
                    return;
                }
                // Released while the answer was on its way: the lock closes with the reply.
                if (lockState.wanted)
                    lockState.descriptor = reply.value();
            });
}

void LogindSleep::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        emit sleepComing();
    else
        emit wokeUp();
}

} // namespace corvex
