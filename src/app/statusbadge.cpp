#include "statusbadge.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>

#include <algorithm>

namespace corvex {

namespace {

// The brand's crimson.
const QColor crimson = QColor::fromRgbF(0.839f, 0.216f, 0.31f);
// The ring's empty part: grey at partial opacity, which shows on light and dark panels.
const QColor track(128, 128, 128, 110);

// The busy mark: a dashed ring, one dash centred at the top and every 45 degrees from there.
constexpr int busyDashes = 8;
constexpr qreal busyDashDegrees = 25;

} // namespace

StatusBadge StatusBadge::fromTitle(const std::optional<QString>& title)
{
    const QString text = title.value_or(QString()).trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression percentage(QStringLiteral("^(\\d{1,3})%$"));
    const QRegularExpressionMatch match = percentage.match(text);
    if (!match.hasMatch())
        return {.kind = Kind::busy};
    const int percent = match.captured(1).toInt();
    // 99 % is what the title says while the service assembles the file: waiting, not progress.
    if (percent == 99)
        return {.kind = Kind::busy};
    return {.kind = Kind::progress, .percent = std::min(percent, 100)};
}

QString StatusBadge::toolTip(const std::optional<QString>& title)
{
    const QString text = title.value_or(QString()).trimmed();
    return text.isEmpty() ? QStringLiteral("Corvex") : QStringLiteral("Corvex \u2014 ") + text;
}

StatusBadgePainter::StatusBadgePainter(QIcon base) : m_base(std::move(base)) {}

qreal StatusBadgePainter::ringWidth(int size)
{
    return std::max(2.0, size / 8.0);
}

QIcon StatusBadgePainter::icon(const StatusBadge& badge) const
{
    if (badge.kind == StatusBadge::Kind::none)
        return m_base;
    QIcon icon;
    for (const int size : sizes)
        icon.addPixmap(pixmap(badge, size));
    return icon;
}

QPixmap StatusBadgePainter::pixmap(const StatusBadge& badge, int size) const
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(0, 0, size, size);
    if (badge.kind == StatusBadge::Kind::none) {
        m_base.paint(&painter, whole.toRect());
        return pixmap;
    }

    const qreal width = ringWidth(size);
    const QRectF ring = whole.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const qreal inset = width + std::max(1.0, size / 16.0);
    m_base.paint(&painter, whole.adjusted(inset, inset, -inset, -inset).toRect());

    // Angles in sixteenths of a degree, counter-clockwise from three o'clock; the ring fills clockwise
    // from twelve.
    painter.setBrush(Qt::NoBrush);
    if (badge.kind == StatusBadge::Kind::progress) {
        painter.setPen(QPen(track, width));
        painter.drawEllipse(ring);
        painter.setPen(QPen(crimson, width, Qt::SolidLine, Qt::FlatCap));
        painter.drawArc(ring, 90 * 16, -badge.percent * 360 * 16 / 100);
    } else {
        painter.setPen(QPen(crimson, width, Qt::SolidLine, Qt::FlatCap));
        for (int dash = 0; dash < busyDashes; ++dash) {
            const qreal centre = 90.0 - dash * 360.0 / busyDashes;
            painter.drawArc(ring, int((centre + busyDashDegrees / 2) * 16), int(-busyDashDegrees * 16));
        }
    }
    return pixmap;
}

} // namespace corvex
