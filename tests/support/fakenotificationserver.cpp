/*
 * Plays the desktop's notification service on the session bus for a test. Incoming method calls
 * land in the public slots, which record them or answer with an error when a refuse flag is set.
 * In the other direction, the test calls a method that broadcasts the matching signal through
 * emitSignal. Nothing is reachable until start() has succeeded.
 */
#include "fakenotificationserver.h"

#include <QDBusError>
#include <QDBusMessage>

namespace corvex::test {

namespace {
// Serves both as the bus name and as the interface of the signals, so it must match the class's
// D-Bus Interface entry.
const QString serverName = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");
// NotificationClosed's reason for a notification the user dismissed.
constexpr uint dismissedByUser = 2;
} // namespace

FakeNotificationServer::FakeNotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
{}

FakeNotificationServer::~FakeNotificationServer()
{
    m_bus.unregisterService(serverName);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool FakeNotificationServer::start()
{
    // The object comes before the name: a client that sees the name appear can call at once and
    // finds the object there.
    return m_bus.registerObject(serverPath, this, QDBusConnection::ExportAllSlots) &&
           m_bus.registerService(serverName);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout)
{
    notifications.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // The id is the list size after the append, so the first notification gets 1. A call with
    // replacesId set is also appended and gets a new id.
    return uint(notifications.size());
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& protocolVersion)
{
    ++serverInformationCalls;
    if (refuseServerInformation) {
        // sendErrorReply marks the call as answered, so the empty string returned next does not go
        // out as a second reply.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notifications are off"));
        return {};
    }
    vendor = QStringLiteral("Corvex tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

QStringList FakeNotificationServer::GetCapabilities()
{
    if (refuseCapabilities)
        sendErrorReply(QDBusError::Failed, QStringLiteral("no capabilities today"));
    // After a refusal this value is dropped, as the error was already the reply.
    return capabilities;
}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey)
{
    emitSignal(QStringLiteral("ActionInvoked"), {id, actionKey});
}

void FakeNotificationServer::sendActivationToken(uint id, const QString& token)
{
    emitSignal(QStringLiteral("ActivationToken"), {id, token});
}

void FakeNotificationServer::closeNotification(uint id)
{
    emitSignal(QStringLiteral("NotificationClosed"), {id, dismissedByUser});
}

void FakeNotificationServer::emitSignal(const QString& name, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(serverPath, serverName, name);
    // The variant types make up the signal's signature: a uint id and a string go out as "us",
    // which a receiver's slot has to match.
    message.setArguments(arguments);
    m_bus.send(message);
}

} // namespace corvex::test
