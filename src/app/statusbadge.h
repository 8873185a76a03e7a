#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

namespace corvex {

// What the tray icon shows for a menu-bar title of AppState. Tray hosts cannot show a title beside the
// icon, so the title is drawn on it: " N%" as a progress ring, " ..." (preparing) and " 99%" (assembling)
// as a busy mark, no title or an empty one as the plain icon.
struct StatusBadge
{
    enum class Kind
    {
        none,
        progress,
        busy
    };

    Kind kind = Kind::none;
    int percent = 0; // 0 to 100, for progress only

    static StatusBadge fromTitle(const std::optional<QString>& title);
    // "Corvex", or "Corvex — 42%" while a title is shown.
    static QString toolTip(const std::optional<QString>& title);

    friend bool operator==(const StatusBadge&, const StatusBadge&) = default;
};

// Draws the tray icon for a badge: the base icon alone, or the base icon made smaller inside a ring. The
// ring's colours read on light and dark panels alike.
class StatusBadgePainter
{
public:
    // The pixel sizes drawn; hosts pick the nearest to their panel's icon size.
    static constexpr std::array<int, 6> sizes{16, 22, 24, 32, 48, 64};

    explicit StatusBadgePainter(QIcon base);

    QIcon icon(const StatusBadge& badge) const;
    QPixmap pixmap(const StatusBadge& badge, int size) const;

    // Geometry of the ring at a pixel size, for whoever needs to find it again.
    static qreal ringWidth(int size);

private:
    QIcon m_base;
};

} // namespace corvex
