#pragma once

#include "app/statusbadge.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <optional>

class QMenu;

namespace corvex {

// The tray icon: a StatusNotifierItem on the session bus where a host exists, an XEmbed icon otherwise.
// It shows the menu-bar title of AppState as a badge on the icon and in the tooltip.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    explicit StatusItem(QMenu* menu, QObject* parent = nullptr);

    // Redraws the icon when the title differs from the one shown.
    void setTitle(const std::optional<QString>& title);
    QSystemTrayIcon& trayIcon() { return m_trayIcon; }

    // The idle icon: the colour icon, which reads on light and dark panels alike (many hosts, waybar among
    // them, do not recolour a symbolic icon); from the icon theme by name when installed, so that hosts
    // draw it sharp at any scale; else the bundled "MenuBarIcon"; else the "arrow.up.circle.fill" symbol.
    static QIcon menuBarIcon();
    // What the badges are drawn around: the colour icon, which reads on any panel.
    static QIcon badgeBaseIcon();

signals:
    // A left click (or the host's activation).
    void activated();

private:
    QSystemTrayIcon m_trayIcon;
    StatusBadgePainter m_painter;
    QIcon m_idleIcon;
    QString m_title;
};

} // namespace corvex
