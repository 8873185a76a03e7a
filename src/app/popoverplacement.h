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

// Where the popover's top-left corner goes when it opens from the tray.
//
// The anchor is the tray icon's geometry when the host reports one, else the cursor position of the click.
// The popover opens on the side of the anchor that faces away from the panel holding it: below the icon of
// a top panel, above that of a bottom panel, beside that of a side panel. It is then moved, if needed, to
// lie within the available area of the screen holding the anchor (the nearest screen when no screen holds
// it, as happens between scaled screens).
QPoint popoverPosition(QSize popoverSize, const QRect& iconGeometry, QPoint cursor,
                       const QList<ScreenArea>& screens);

} // namespace corvex
