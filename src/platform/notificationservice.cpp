#include "platform/notificationservice.h"

#include "models/l10n.h"
#include "platform/appidentity.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QUuid>
#include <QVariantMap>

namespace corvex {

namespace {

QDBusMessage serverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

// Whether the server reads the body as markup, where a title's own "&" or "<" would be taken for markup.
// A server that does not say reads plain text.
QCoro::Task<bool> serverReadsBodyMarkup()
{
    const QDBusMessage answer =
        co_await QDBusConnection::sessionBus().asyncCall(serverCall(QStringLiteral("GetCapabilities")));
    co_return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
        answer.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

// The body's text as markup that shows it unchanged. Quotes need no escaping outside attributes.
QString escapedMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += u"&amp;";
        else if (c == u'<')
            escaped += u"&lt;";
        else if (c == u'>')
            escaped += u"&gt;";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

bool NotificationService::hasBundleIdentifier()
{
    return QDBusConnection::sessionBus().isConnected();
}

void NotificationService::requestPermissionIfNeeded()
{
    if (!hasBundleIdentifier())
        return;
    // The call goes out even though its answer is dropped.
    QDBusConnection::sessionBus().asyncCall(serverCall(QStringLiteral("GetServerInformation")));
}

void NotificationService::notifyUploadCompleted(const QString& title)
{
    // The task runs on by itself once dropped: QCoro frees a detached coroutine when it ends.
    postUploadNotification(title);
}

QCoro::Task<bool> NotificationService::postUploadNotification(QString title)
{
    if (!hasBundleIdentifier())
        co_return false;
    const QDBusMessage answer =
        co_await QDBusConnection::sessionBus().asyncCall(serverCall(QStringLiteral("GetServerInformation")));
    if (answer.type() != QDBusMessage::ReplyMessage)
        co_return false;
    co_return co_await deliverUploadNotification(title);
}

QCoro::Task<bool> NotificationService::deliverUploadNotification(QString title)
{
    // A fresh identifier each time, and replaces_id 0: notifications never replace one another.
    const QString identifier =
        QStringLiteral("corvex.upload.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QVariantMap hints = {
        {QStringLiteral("sound-name"), QStringLiteral("complete")},
        {QStringLiteral("category"), QStringLiteral("transfer.complete")},
        {QStringLiteral("desktop-entry"), QString(appId)},
        {QStringLiteral("x-corvex-id"), identifier},
    };
    QString body = L10n::fmt("notif_upload_done_body", title);
    if (co_await serverReadsBodyMarkup())
        body = escapedMarkup(body);
    QDBusMessage notify = serverCall(QStringLiteral("Notify"));
    notify << QStringLiteral("Corvex") << uint(0) << QString(appId) << L10n::tr("notif_upload_done_title")
           << body << QStringList() << hints << -1;
    const QDBusMessage answer = co_await QDBusConnection::sessionBus().asyncCall(notify);
    co_return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace corvex
