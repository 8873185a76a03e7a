#include "statusitem.h"

#include "platform/appidentity.h"
#include "views/systemsymbols.h"

#include <QFile>
#include <QMenu>

namespace corvex {

namespace {

const QString bundledMenuBarIcon = QStringLiteral(":/icons/MenuBarIcon.svg");

QIcon bundledIcon(const QString& path)
{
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
    : QObject(parent), m_painter(badgeBaseIcon()), m_idleIcon(menuBarIcon())
{
    m_trayIcon.setIcon(m_idleIcon);
    m_trayIcon.setToolTip(StatusBadge::toolTip(std::nullopt));
    m_trayIcon.setContextMenu(menu);
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click arrives after its first click's Trigger; the menu opens through the context menu.
        if (reason == QSystemTrayIcon::Trigger)
            emit activated();
    });
    m_trayIcon.show();
}

void StatusItem::setTitle(const std::optional<QString>& title)
{
    const QString text = title.value_or(QString());
    if (text == m_title)
        return;
    m_title = text;
    const StatusBadge badge = StatusBadge::fromTitle(title);
    m_trayIcon.setIcon(badge.kind == StatusBadge::Kind::none ? m_idleIcon : m_painter.icon(badge));
    m_trayIcon.setToolTip(StatusBadge::toolTip(title));
}

} // namespace corvex
