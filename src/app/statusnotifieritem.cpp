/*
 * Publishes a tray icon and its menu as two objects on the session bus, then announces their bus
 * name to the watcher. Hosts read the icon and tooltip as properties; the setters store a new
 * value and emit a signal that tells hosts to read again. Clicks come back as calls to Activate(),
 * which passes them on as activated(). The streaming operators define how the pictures and the
 * tooltip travel over D-Bus.
 */
#include "statusnotifieritem.h"

#include "app/statusbadge.h"
#include "platform/appidentity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QtEndian>

namespace corvex {

namespace {

Q_LOGGING_CATEGORY(lcStatusNotifier, "corvex.tray.statusnotifier", QtWarningMsg)

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");

// Renders the icon at one size and packs it row by row without padding, four bytes a pixel: 22 by
// 22 gives 1936 bytes. Width and height come from the picture, as a pixmap can differ from the
// size asked for; a null icon gives 0 by 0 and no bytes.
StatusNotifierImage imageOf(const QIcon& icon, int size)
{
    const QImage picture = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    StatusNotifierImage image{.width = picture.width(), .height = picture.height(), .pixels = {}};
    image.pixels.resize(qsizetype(picture.width()) * picture.height() * 4);
    auto* pixels = reinterpret_cast<quint32*>(image.pixels.data());
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        // Swapping to big-endian puts alpha first on any machine: opaque red, 0xFFFF0000, is sent
        // as FF FF 00 00.
        for (int x = 0; x < picture.width(); ++x)
            *pixels++ = qToBigEndian(line[x]);
    }
    return image;
}

} // namespace

const QString StatusNotifierWatcher::service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString StatusNotifierWatcher::path = QStringLiteral("/StatusNotifierWatcher");

// Properties.Get takes an interface name and a property name; the watcher's interface is spelled
// like its service, so `service` serves for both.
QDBusMessage StatusNotifierWatcher::hostRegisteredQuery()
{
    return QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"))
           << service << QStringLiteral("IsStatusNotifierHostRegistered");
}

// The order of the fields is the wire format, (iiay), and the reading operator must keep the same
// order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierImage& image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

// On the wire this is (sa(iiay)ss); the images use the operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.images << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.images >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

bool StatusNotifierItem::hostAvailable()
{
    // Once, at launch, as Qt asks too: the answer decides which kind of icon to make.
    const QDBusReply<QDBusVariant> reply =
        QDBusConnection::sessionBus().call(StatusNotifierWatcher::hostRegisteredQuery());
    // An error reply, as when there is no bus or no watcher, counts as no host.
    return reply.isValid() && reply.value().variant().toBool();
}

StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent)
    : QObject(parent),
      m_serviceName(
          QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid())),
      m_menuExporter(menu)
{
    // Qt D-Bus can only send custom types it knows, so these are registered before the objects
    // that have them as properties are exported.
    qDBusRegisterMetaType<StatusNotifierImage>();
    qDBusRegisterMetaType<StatusNotifierImages>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Both objects are exported before the name is taken and announced, so that a host which
    // learns the name finds them in place.
    bus.registerObject(itemPath, this,
                       QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties);
    bus.registerObject(menuPath, &m_menuExporter,
                       QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties);
    // Failure is only logged, and the registration with the watcher below is still attempted.
    if (!bus.registerService(m_serviceName))
        qCWarning(lcStatusNotifier) << "could not own" << m_serviceName << bus.lastError().message();
    auto* watcherWatch = new QDBusServiceWatcher(StatusNotifierWatcher::service, bus,
                                                 QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcherWatch, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::registerWithWatcher);
    // The service watcher reports only later arrivals; a StatusNotifierWatcher that is already
    // running is reached by this call.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // This runs before the members are destroyed, so the menu's path is released while
    // m_menuExporter still exists.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(menuPath);
    bus.unregisterObject(itemPath);
    bus.unregisterService(m_serviceName);
}

// Sends the item's bus name without waiting for an answer, so a slow watcher does not block the
// interface. The reply is not looked at; the next attempt comes when a watcher takes the service
// name again.
void StatusNotifierItem::registerWithWatcher()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(StatusNotifierWatcher::service, StatusNotifierWatcher::path,
                                       StatusNotifierWatcher::service,
                                       QStringLiteral("RegisterStatusNotifierItem"))
        << m_serviceName;
    QDBusConnection::sessionBus().asyncCall(call);
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // The value is stored before the signal because NewIcon carries no picture: hosts answer it by
    // reading the properties.
    m_icon = icon;
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    m_toolTip = text;
    emit NewToolTip();
}

QString StatusNotifierItem::id() const
{
    return appId;
}

QString StatusNotifierItem::title() const
{
    return QGuiApplication::applicationDisplayName();
}

StatusNotifierImages StatusNotifierItem::iconPixmap() const
{
    // The pictures are rendered afresh at each read, one per badge size, from whatever icon was
    // set last.
    StatusNotifierImages images;
    for (int size : StatusBadgePainter::sizes)
        images.append(imageOf(m_icon, size));
    return images;
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const
{
    // The whole text goes into the title, which is also where StatusItem::toolTip() reads it back.
    return {.iconName = {}, .images = {}, .title = m_toolTip, .text = {}};
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    return QDBusObjectPath(menuPath);
}

void StatusNotifierItem::Activate(int x, int y)
{
    emit activated(QPoint(x, y));
}

// The empty slots still have a use: a host that calls them gets an ordinary reply instead of an
// unknown-method error.
void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::ContextMenu(int, int) {}

void StatusNotifierItem::Scroll(int, const QString&) {}

} // namespace corvex
