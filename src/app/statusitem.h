#pragma once

#include "app/statusbadge.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class QMenu;

namespace corvex {

class StatusNotifierItem;

// The tray icon: a StatusNotifierItem of Corvex's own on the session bus where a host exists, Qt's XEmbed
// icon otherwise. It shows the menu-bar title of AppState as a badge on the icon and in the tooltip.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    explicit StatusItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusItem() override;

    // Redraws the icon when the title differs from the one shown.
    void setTitle(const std::optional<QString>& title);
    const QIcon& icon() const { return m_icon; }
    QString toolTip() const;
    QMenu* menu() const { return m_menu; }
    // Where the icon is on the screen: known for an XEmbed icon only.
    QRect geometry() const;

    // The idle icon: the colour icon, which reads on light and dark panels alike (many hosts, waybar among
    // them, do not recolour a symbolic icon); from the icon theme by name when installed, so that hosts
    // draw it sharp at any scale; else the bundled "MenuBarIcon"; else the "arrow.up.circle.fill" symbol.
    static QIcon menuBarIcon();
    // What the badges are drawn around: the colour icon, which reads on any panel.
    static QIcon badgeBaseIcon();

signals:
    // A left click (or the host's activation), at its position on the screen when the host tells it.
    void activated(std::optional<QPoint> position);

private:
    void show(const QIcon& icon, const QString& toolTip);

    QMenu* m_menu;
    // One of the two, whichever the desktop hosts.
    std::unique_ptr<StatusNotifierItem> m_notifierItem;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    StatusBadgePainter m_painter;
    QIcon m_idleIcon;
    QIcon m_icon;
    QString m_title;
};

} // namespace corvex
