#pragma once

#include "app/dbusmenuexporter.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QIcon>
#include <QObject>
#include <QPoint>

#include <memory>

class QMenu;

namespace corvex {

// An icon as StatusNotifierItem sends it: one picture per size, ARGB32 in network byte order.
struct StatusNotifierImage
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusNotifierImages = QList<StatusNotifierImage>;

// The session bus's StatusNotifierWatcher, where tray hosts and items register.
struct StatusNotifierWatcher
{
    static const QString service;
    static const QString path;
    // Asks the watcher whether a host has registered: the answer is a boolean in a variant.
    static QDBusMessage hostRegisteredQuery();
};

struct StatusNotifierToolTip
{
    QString iconName;
    StatusNotifierImages images;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierImage& image);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus, with its menu
// beside it as com.canonical.dbusmenu. Qt's own item drops the position a host sends with a click; this
// one hands it on, so that the popover can open beside the icon where no other way tells where it is
// (Wayland).
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category CONSTANT)
    Q_PROPERTY(QString Id READ id CONSTANT)
    Q_PROPERTY(QString Title READ title CONSTANT)
    Q_PROPERTY(QString Status READ status CONSTANT)
    Q_PROPERTY(QString IconName READ iconName NOTIFY NewIcon)
    Q_PROPERTY(corvex::StatusNotifierImages IconPixmap READ iconPixmap NOTIFY NewIcon)
    Q_PROPERTY(corvex::StatusNotifierToolTip ToolTip READ toolTip NOTIFY NewToolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu CONSTANT)
    Q_PROPERTY(QDBusObjectPath Menu READ menu CONSTANT)

public:
    // Whether a StatusNotifierWatcher with a host registered is on the session bus.
    static bool hostAvailable();

    // Registers the item and its menu on the session bus and with the watcher, again whenever a watcher
    // comes up anew (a panel that restarts).
    explicit StatusNotifierItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const { return QStringLiteral("Active"); }
    QString iconName() const { return m_icon.name(); }
    StatusNotifierImages iconPixmap() const;
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

public slots:
    // A left click, at the host's position of it on the screen; (0, 0) says the host knows none.
    Q_SCRIPTABLE void Activate(int x, int y);
    // A middle click; Corvex gives it no meaning.
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    // Hosts that draw no dbusmenu ask the item to show its menu; Corvex's is on D-Bus only.
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

signals:
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    // A null position says the host knows none. (Qt D-Bus relays every signal of an exported object, and
    // can only with types it can send, even when the signal itself is not exported.)
    void activated(QPoint position);

private:
    void registerWithWatcher();

    QString m_serviceName;
    QIcon m_icon;
    QString m_toolTip;
    DBusMenuExporter m_menuExporter;
};

} // namespace corvex

Q_DECLARE_METATYPE(corvex::StatusNotifierImage)
Q_DECLARE_METATYPE(corvex::StatusNotifierToolTip)
