#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace corvex::test {

// A notification server on the test's private session bus, reached over a connection of its own so that
// every call really crosses the bus. It records what it is asked and can refuse like a server that declines.
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    QList<Notification> notifications;
    int serverInformationCalls = 0;
    bool refuseServerInformation = false;
    QStringList capabilities = {QStringLiteral("body"), QStringLiteral("sound")};
    bool refuseCapabilities = false;

    FakeNotificationServer();
    // Releasing the name waits for the bus, so the next test never meets this server.
    ~FakeNotificationServer() override;

    bool start();

    // What a server sends when the user acts on notification `id` (its id is its place in `notifications`,
    // from 1): a button or the notification itself was clicked (an activation token comes first where the
    // server has one), or it was closed.
    void invokeAction(uint id, const QString& actionKey);
    void sendActivationToken(uint id, const QString& token);
    void closeNotification(uint id);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion);
    QStringList GetCapabilities();

private:
    void emitSignal(const QString& name, const QVariantList& arguments);

    QDBusConnection m_bus;
};

} // namespace corvex::test
