#include "platform/notificationservice.h"

#include "models/l10n.h"
#include "platform/appidentity.h"
#include "platform/qrcodeimage.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QUuid>
#include <QVariantMap>

namespace corvex {

// What a notification says and offers.
struct NotificationService::Content
{
    QString summary;
    QString body;
    QString category;
    QString soundName;
    QList<NotificationAction> actions;
    // Shown as a QR code, or empty.
    QString link{};
};

namespace {

const QString serverName = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage serverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(serverName, serverPath, serverName, method);
}

// What the server says it can do; nothing when it does not say. "body-markup": it reads the body as markup,
// where a title's own "&" or "<" would be taken for markup. "actions": it shows buttons.
QCoro::Task<QStringList> serverCapabilities()
{
    const QDBusMessage answer =
        co_await QDBusConnection::sessionBus().asyncCall(serverCall(QStringLiteral("GetCapabilities")));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        co_return QStringList();
    co_return answer.arguments().constFirst().toStringList();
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

// Pixels per module of the notification's QR code: a link of a hundred characters makes an image of about
// 180 pixels, which a phone reads off the screen. Servers that draw images smaller scale it down (dunst to
// 128 pixels, still readable; xfce4-notifyd to 48, too small to read).
constexpr int notificationModulePixels = 4;

// Whether the server draws the image a notification carries. The image-data hint is an image array of one
// frame, and "icon-static" (one frame) or "icon-multi" (every frame) is how a server says it draws those;
// "body-images" is about <img> in the body's markup and says nothing of hints. A server with neither would
// drop the bytes unseen, so they are not sent.
bool showsImages(const QStringList& capabilities)
{
    return capabilities.contains(QStringLiteral("icon-static")) ||
           capabilities.contains(QStringLiteral("icon-multi"));
}

// The image-data hint (iiibiiay): width, height, rowstride, has_alpha, bits_per_sample, channels and the RGB
// bytes. The rows are packed without padding: dunst checks the data's length against exactly what the rows
// need.
QDBusArgument imageData(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int rowBytes = rgb.width() * 3;
    QByteArray pixels;
    pixels.reserve(qsizetype(rowBytes) * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rowBytes);
    QDBusArgument argument;
    argument.beginStructure();
    argument << rgb.width() << rgb.height() << rowBytes << false << 8 << 3 << pixels;
    argument.endStructure();
    return argument;
}

} // namespace

NotificationService::NotificationService(QObject* parent) : QObject(parent)
{
    // Only the server's own signals count, not those another program sends under the same path. Naming the
    // server makes QtDBus ask the bus (never the server) once, and waiting, who owns the name; it follows
    // the owner from then on.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(serverName, serverPath, serverName, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(serverName, serverPath, serverName, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(uint, QString)));
    bus.connect(serverName, serverPath, serverName, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

void NotificationService::onActionInvoked(uint notificationId, const QString& actionKey)
{
    emit actionInvoked(notificationId, actionKey, m_activationTokens.take(notificationId));
}

void NotificationService::onActivationToken(uint notificationId, const QString& token)
{
    m_activationTokens.insert(notificationId, token);
}

void NotificationService::onNotificationClosed(uint notificationId, uint /*reason*/)
{
    m_activationTokens.remove(notificationId);
    emit notificationClosed(notificationId);
}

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

QCoro::Task<std::optional<uint>> NotificationService::postUploadCompleted(QString title, QString link,
                                                                          QList<NotificationAction> actions)
{
    return post({.summary = L10n::tr("notif_upload_done_title"),
                 .body = L10n::fmt("notif_upload_done_body", title),
                 .category = QStringLiteral("transfer.complete"),
                 .soundName = QStringLiteral("complete"),
                 .actions = std::move(actions),
                 .link = std::move(link)});
}

QCoro::Task<std::optional<uint>> NotificationService::postUploadFailed(QString description,
                                                                       QList<NotificationAction> actions)
{
    return post({.summary = L10n::tr("notif_upload_failed_title"),
                 .body = std::move(description),
                 .category = QStringLiteral("transfer.error"),
                 .soundName = QStringLiteral("dialog-warning"),
                 .actions = std::move(actions)});
}

QCoro::Task<std::optional<uint>> NotificationService::post(Content content)
{
    if (!hasBundleIdentifier())
        co_return std::nullopt;
    const QDBusMessage answer =
        co_await QDBusConnection::sessionBus().asyncCall(serverCall(QStringLiteral("GetServerInformation")));
    if (answer.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return co_await deliver(std::move(content));
}

QCoro::Task<std::optional<uint>> NotificationService::deliver(Content content)
{
    // A fresh identifier each time, and replaces_id 0: notifications never replace one another.
    const QString identifier =
        QStringLiteral("corvex.upload.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVariantMap hints = {
        {QStringLiteral("sound-name"), content.soundName},
        {QStringLiteral("category"), content.category},
        {QStringLiteral("desktop-entry"), QString(appId)},
        {QStringLiteral("x-corvex-id"), identifier},
    };
    const QStringList capabilities = co_await serverCapabilities();
    const QString body =
        capabilities.contains(QStringLiteral("body-markup")) ? escapedMarkup(content.body) : content.body;
    // The QR code takes the place of the app's icon on servers that show one picture (the image wins over
    // app_icon there); the summary still names the app.
    if (!content.link.isEmpty() && showsImages(capabilities)) {
        if (const std::optional<QrCode> code = QrCode::encode(content.link))
            hints.insert(
                QStringLiteral("image-data"),
                QVariant::fromValue(imageData(QrCodeImage::render(*code, notificationModulePixels))));
    }
    // Sent as the protocol wants them: key, label, key, label…
    QStringList actions;
    if (capabilities.contains(QStringLiteral("actions"))) {
        for (const NotificationAction& action : std::as_const(content.actions))
            actions << action.key << action.label;
    }
    QDBusMessage notify = serverCall(QStringLiteral("Notify"));
    notify << QStringLiteral("Corvex") << uint(0) << QString(appId) << content.summary << body << actions
           << hints << -1;
    const QDBusMessage answer = co_await QDBusConnection::sessionBus().asyncCall(notify);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        co_return std::nullopt;
    co_return answer.arguments().constFirst().toUInt();
}

} // namespace corvex
