/*
 * Puts one tray icon on the desktop through either of two backends, chosen once in the constructor
 * by asking whether a tray host is registered. Titles go through StatusBadge and
 * StatusBadgePainter to become an icon and a tooltip, and show() hands both to whichever backend
 * exists. Clicks from either one come out as the same activated() signal.
 */
#include "statusitem.h"

#include "app/statusnotifieritem.h"
#include "platform/appidentity.h"
#include "views/systemsymbols.h"

#include <QFile>
#include <QMenu>

namespace corvex {

namespace {

const QString bundledMenuBarIcon = QStringLiteral(":/icons/MenuBarIcon.svg");

QIcon bundledIcon(const QString& path)
{
    // A QIcon made from a missing file need not be null, so the file is checked first;
    // badgeBaseIcon() relies on the null icon to fall back.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

} // namespace

QIcon StatusItem::menuBarIcon()
{
    if (QIcon::hasThemeIcon(appId))
        return QIcon::fromTheme(appId);
    return badgeBaseIcon();
}

QIcon StatusItem::badgeBaseIcon()
{
    QIcon icon = bundledIcon(bundledMenuBarIcon);
    return icon.isNull() ? bundledIcon(SystemSymbols::resourcePath(QStringLiteral("arrow.up.circle.fill")))
                         : icon;
}

StatusItem::StatusItem(QMenu* menu, QObject* parent)
    : QObject(parent), m_menu(menu), m_painter(badgeBaseIcon()), m_idleIcon(menuBarIcon())
{
    if (StatusNotifierItem::hostAvailable()) {
        m_notifierItem = std::make_unique<StatusNotifierItem>(menu);
        // (0, 0) is a null QPoint and becomes no position at all.
        connect(m_notifierItem.get(), &StatusNotifierItem::activated, this, [this](QPoint position) {
            emit activated(position.isNull() ? std::nullopt : std::optional(position));
        });
    } else {
        m_trayIcon = std::make_unique<QSystemTrayIcon>();
        m_trayIcon->setContextMenu(menu);
        connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // A double click arrives after its first click's Trigger; the menu opens by itself.
                    if (reason == QSystemTrayIcon::Trigger)
                        emit activated(std::nullopt);
                });
    }
    // The icon is set before the tray icon is made visible, since QSystemTrayIcon needs one to
    // show.
    show(m_idleIcon, StatusBadge::toolTip(std::nullopt));
    if (m_trayIcon)
        m_trayIcon->show();
}

StatusItem::~StatusItem() = default;

void StatusItem::setTitle(const std::optional<QString>& title)
{
    // No title and an empty one compare equal, so clearing twice redraws nothing.
    const QString text = title.value_or(QString());
    if (text == m_title)
        return;
    m_title = text;
    const StatusBadge badge = StatusBadge::fromTitle(title);
    // For " 99%" the icon is the busy mark while the tooltip still gives the number.
    show(badge.kind == StatusBadge::Kind::none ? m_idleIcon : m_painter.icon(badge),
         StatusBadge::toolTip(title));
}

void StatusItem::show(const QIcon& icon, const QString& toolTip)
{
    m_icon = icon;
    if (m_notifierItem) {
        m_notifierItem->setIcon(icon);
        m_notifierItem->setToolTip(toolTip);
    } else {
        m_trayIcon->setIcon(icon);
        m_trayIcon->setToolTip(toolTip);
    }
}

QString StatusItem::toolTip() const
{
    return m_notifierItem ? m_notifierItem->toolTip().title : m_trayIcon->toolTip();
}

QRect StatusItem::geometry() const
{
    return m_trayIcon ? m_trayIcon->geometry() : QRect();
}

} // namespace corvex
