#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace corvex {

// A button of a notification: the key the server reports back when it is invoked, and its label.
struct NotificationAction
{
    QString key;
    QString label;
};

// Notifications through the freedesktop Notifications service on the session bus. There is no permission to
// ask for on Linux: a notification server that answers counts as permission granted, one that is absent or
// refuses as permission denied, and no session bus at all as an application that cannot post. Posting is
// asynchronous and never waits on the main thread, and no failure is reported.
//
// Posting needs no object. An object hears, for as long as it lives, which of the server's notifications had
// an action invoked or closed.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    // The action a click on the notification itself invokes.
    static constexpr auto defaultActionKey = "default";

    explicit NotificationService(QObject* parent = nullptr);

    // Called once at start: looks for the notification server (which also starts one the bus can activate).
    // Returns at once; the answer is not needed.
    static void requestPermissionIfNeeded();

    // Post "upload completed" for the transfer titled `title`, or "upload failed" with the failure's
    // description. `actions` are offered only where the server lists "actions". A completed upload carries
    // the QR code of its `link` as the notification's image where the server shows images. The task's
    // result is the server's id of the notification, or none when no server accepted it. Dropped, the task
    // runs on by itself.
    static QCoro::Task<std::optional<uint>> postUploadCompleted(QString title, QString link = {},
                                                                QList<NotificationAction> actions = {});
    static QCoro::Task<std::optional<uint>> postUploadFailed(QString description,
                                                             QList<NotificationAction> actions = {});

signals:
    // `activationToken` is the one the server sent for this invocation (it lets a window of ours take the
    // focus on Wayland), or empty.
    void actionInvoked(uint notificationId, const QString& actionKey, const QString& activationToken);
    void notificationClosed(uint notificationId);

private slots:
    void onActionInvoked(uint notificationId, const QString& actionKey);
    void onActivationToken(uint notificationId, const QString& token);
    void onNotificationClosed(uint notificationId, uint reason);

private:
    struct Content;

    static bool hasBundleIdentifier();
    static QCoro::Task<std::optional<uint>> post(Content content);
    static QCoro::Task<std::optional<uint>> deliver(Content content);

    // Sent by the server just before the action it belongs to.
    QHash<uint, QString> m_activationTokens;
};

} // namespace corvex
