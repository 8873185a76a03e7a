#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace corvex {

// One screen as placement sees it, in the desktop's device-independent coordinates: its whole area and
// the part that panels leave free.
struct ScreenArea
{
    QRect geometry;
    QRect available;
};

// Where a popover opened from the tray sits, and how it follows a change of its height.
struct PopoverPlacement
{
    // The popover's top-left corner.
    QPoint position{};
    // Above the icon of a bottom panel the bottom edge faces the icon and stays while the height changes;
    // elsewhere the top edge does.
    bool keepsBottomEdge = false;
    // The available area of the screen it opened on, which it stays within.
    QRect area{};
};

// Where the popover goes when it opens from the tray.
//
// The anchor is the tray icon's geometry when the host reports one, else the position of the click (the
// host's, or the cursor's). A click outside the free area is in a panel, which the free area's edge bounds;
// a click inside it is taken for the middle of a panel along the screen's nearest edge.
// The popover opens on the side of the anchor that faces away from the panel holding it: below the icon of
// a top panel, above that of a bottom panel, beside that of a side panel. It is then moved, if needed, to
// lie within the available area of the screen holding the anchor (the nearest screen when no screen holds
// it, as happens between scaled screens).
PopoverPlacement placePopover(QSize popoverSize, const QRect& iconGeometry, QPoint cursor,
                              const QList<ScreenArea>& screens);

// Where a popover placed by `placement` goes when its height becomes `height`: the edge that faces the
// icon stays where it was, and the popover stays within the area. It never follows the pointer, so a
// second drop aimed where the popover was still lands on it.
QPoint resizedPopoverPosition(const PopoverPlacement& placement, QSize shownSize, int height);

} // namespace corvex
