#include "popoverplacement.h"

#include <algorithm>
#include <limits>

namespace corvex {

namespace {

// Space between the anchor and the popover.
constexpr int gap = 4;

enum class PanelEdge
{
    top,
    bottom,
    left,
    right
};

// The middle of a rectangle, rounded up like its size: an icon 24 wide at x 1000 has its middle at 1012.
QPoint middle(const QRect& rect)
{
    return {rect.left() + rect.width() / 2, rect.top() + rect.height() / 2};
}

int distance(const QRect& area, QPoint point)
{
    const int dx = std::max({area.left() - point.x(), 0, point.x() - area.right()});
    const int dy = std::max({area.top() - point.y(), 0, point.y() - area.bottom()});
    return dx + dy;
}

const ScreenArea* screenHolding(QPoint point, const QList<ScreenArea>& screens)
{
    const ScreenArea* nearest = nullptr;
    int nearestDistance = std::numeric_limits<int>::max();
    for (const ScreenArea& screen : screens) {
        const int d = distance(screen.geometry, point);
        if (d < nearestDistance) {
            nearest = &screen;
            nearestDistance = d;
        }
    }
    return nearest;
}

// The edge of `area` nearest to `anchor`, top and bottom first.
PanelEdge nearestEdge(const QRect& anchor, const QRect& area)
{
    const int top = anchor.top() - area.top();
    const int bottom = area.bottom() - anchor.bottom();
    const int left = anchor.left() - area.left();
    const int right = area.right() - anchor.right();
    const int nearest = std::min({top, bottom, left, right});
    if (top == nearest)
        return PanelEdge::top;
    if (bottom == nearest)
        return PanelEdge::bottom;
    return left == nearest ? PanelEdge::left : PanelEdge::right;
}

// The panel the anchor sits in: the side where it sticks out of the free area, else (a panel that reserves
// no space, or a click away from any panel) the nearest edge of the screen, top and bottom first.
PanelEdge panelEdge(const QRect& anchor, const ScreenArea& screen)
{
    const QPoint centre = middle(anchor);
    if (centre.y() < screen.available.top())
        return PanelEdge::top;
    if (centre.y() > screen.available.bottom())
        return PanelEdge::bottom;
    if (centre.x() < screen.available.left())
        return PanelEdge::left;
    if (centre.x() > screen.available.right())
        return PanelEdge::right;

    return nearestEdge(anchor, screen.geometry);
}

// `position` moved just enough for `size` to fit in `area`; the top-left wins when it cannot fit.
int clamped(int position, int size, int areaStart, int areaSize)
{
    return std::max(areaStart, std::min(position, areaStart + areaSize - size));
}

// A click's point as the panel it is in, where the screen does not say where its panels are (Wayland, or
// a panel that reserves no space): the click is taken for the middle of a panel along the screen's nearest
// edge, which then reaches as far again from that edge.
QRect panelAroundClick(QPoint click, const ScreenArea& screen)
{
    const QRect& area = screen.geometry;
    switch (nearestEdge(QRect(click, QSize(1, 1)), area)) {
    case PanelEdge::top:
        return {click.x(), area.top(), 1, 2 * (click.y() - area.top()) + 1};
    case PanelEdge::bottom: {
        const int fromEdge = area.bottom() - click.y();
        return {click.x(), click.y() - fromEdge, 1, 2 * fromEdge + 1};
    }
    case PanelEdge::left:
        return {area.left(), click.y(), 2 * (click.x() - area.left()) + 1, 1};
    case PanelEdge::right: {
        const int fromEdge = area.right() - click.x();
        return {click.x() - fromEdge, click.y(), 2 * fromEdge + 1, 1};
    }
    }
    return {click, QSize(1, 1)};
}

} // namespace

PopoverPlacement placePopover(QSize popoverSize, const QRect& iconGeometry, QPoint cursor,
                              const QList<ScreenArea>& screens)
{
    QRect anchor = iconGeometry.isValid() ? iconGeometry : QRect(cursor, QSize(1, 1));
    const ScreenArea* screen = screenHolding(middle(anchor), screens);
    if (!screen)
        return {.position = anchor.bottomLeft()};
    if (!iconGeometry.isValid() && screen->available.contains(cursor))
        anchor = panelAroundClick(cursor, *screen);
    const QPoint centre = middle(anchor);

    const int width = popoverSize.width();
    const int height = popoverSize.height();
    QPoint position;
    const PanelEdge edge = panelEdge(anchor, *screen);
    switch (edge) {
    case PanelEdge::top:
        position = {centre.x() - width / 2, anchor.bottom() + 1 + gap};
        break;
    case PanelEdge::bottom:
        position = {centre.x() - width / 2, anchor.top() - gap - height};
        break;
    case PanelEdge::left:
        position = {anchor.right() + 1 + gap, centre.y() - height / 2};
        break;
    case PanelEdge::right:
        position = {anchor.left() - gap - width, centre.y() - height / 2};
        break;
    }
    const QRect& area = screen->available;
    return {.position = {clamped(position.x(), width, area.left(), area.width()),
                         clamped(position.y(), height, area.top(), area.height())},
            .keepsBottomEdge = edge == PanelEdge::bottom,
            .area = area};
}

QPoint resizedPopoverPosition(const PopoverPlacement& placement, QSize shownSize, int height)
{
    const QPoint& shown = placement.position;
    const int top = placement.keepsBottomEdge ? shown.y() + shownSize.height() - height : shown.y();
    if (!placement.area.isValid())
        return {shown.x(), top};
    return {shown.x(), clamped(top, height, placement.area.top(), placement.area.height())};
}

} // namespace corvex
