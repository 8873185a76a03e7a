#pragma once

#include <QCoroTask>
#include <QString>

namespace corvex {

// Completion notifications through the freedesktop Notifications service on the session bus. There is no
// permission to ask for on Linux: a notification server that answers counts as permission granted, one
// that is absent or refuses as permission denied, and no session bus at all as an application that cannot
// post. Every D-Bus call is asynchronous; nothing here waits on the main thread, and no failure is reported.
class NotificationService
{
public:
    NotificationService() = delete;

    // Called once at start: looks for the notification server (which also starts one the bus can activate).
    // Returns at once; the answer is not needed.
    static void requestPermissionIfNeeded();
    // Posts "upload completed" for the transfer titled `title`. Returns at once.
    static void notifyUploadCompleted(const QString& title);

    // The work notifyUploadCompleted starts, for callers that need its end: true once a notification
    // server has accepted the notification.
    static QCoro::Task<bool> postUploadNotification(QString title);

private:
    static bool hasBundleIdentifier();
    static QCoro::Task<bool> deliverUploadNotification(QString title);
};

} // namespace corvex
