/*
 * Checks the arithmetic that puts a popover beside a tray icon or, without one, beside the click,
 * and that moves it when its height changes. The inputs are plain rectangles, points and sizes, so
 * no window or display takes part. Each data function fills a table with expected positions, and
 * the test of the same name runs once per row. Those positions keep a gap of 4 from the anchor,
 * but the panel's edge and the screen's borders come first.
 */
#include "app/popoverplacement.h"

#include <QTest>

using namespace corvex;

namespace {

const QSize popover(320, 400);
// 1920x1080 with a 28 high panel at the top.
const ScreenArea topPanel{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}};
// A screen is given as its whole area, then the part its panels leave free. Here the free part
// ends at 1040, so the panel is 40 high.
const ScreenArea bottomPanel{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
const ScreenArea leftPanel{{0, 0, 1920, 1080}, {48, 0, 1872, 1080}};
const ScreenArea rightPanel{{0, 0, 1920, 1080}, {0, 0, 1872, 1080}};
// A panel that reserves no space (hidden until touched).
const ScreenArea autoHidePanel{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
// A second screen right of the first, 2560x1440 with a bottom panel.
const ScreenArea secondScreen{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}};
// The same 2560x1440 screen at scale 2, as Qt gives it: its own size halved, its position kept.
const ScreenArea scaledScreen{{1920, 0, 1280, 720}, {1920, 0, 1280, 688}};

const QRect noIcon;

} // namespace

// Lets the table columns and QFETCH carry this type; the macro has to stand at global scope.
Q_DECLARE_METATYPE(corvex::ScreenArea)
Q_DECLARE_METATYPE(QList<corvex::ScreenArea>)

class TestPopoverPlacement : public QObject
{
    Q_OBJECT

private slots:
    // The first row shows the sums: the icon's middle is 1000 + 12 = 1012, less half the width
    // gives x 852; its lower end 2 + 24 = 26 plus the gap of 4 gives y 30, already below the
    // panel's 28.
    void placesBesideTheAnchorWithinTheScreen_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QList<ScreenArea>>("screens");
        QTest::addColumn<QPoint>("expected");

        // The icon's geometry wins over the cursor when the host reports one.
        QTest::newRow("top panel: centred below the icon")
            << popover << QRect(1000, 2, 24, 24) << QPoint(5, 5) << QList{topPanel} << QPoint(852, 30);
        QTest::newRow("top panel, icon at the right end: kept on screen")
            << popover << QRect(1890, 2, 24, 24) << QPoint() << QList{topPanel} << QPoint(1600, 30);
        // The gap alone would end the popover at 1048 - 4 = 1044, still over the panel. The free
        // area ends at 1040, so y is 1040 - 400 = 640.
        QTest::newRow("bottom panel: above the icon, clear of the panel")
            << popover << QRect(500, 1048, 24, 24) << QPoint() << QList{bottomPanel} << QPoint(352, 640);
        QTest::newRow("left panel: right of the icon, clear of the panel")
            << popover << QRect(12, 300, 24, 24) << QPoint() << QList{leftPanel} << QPoint(48, 112);
        QTest::newRow("right panel: left of the icon, clear of the panel")
            << popover << QRect(1884, 500, 24, 24) << QPoint() << QList{rightPanel} << QPoint(1552, 312);
        QTest::newRow("panel reserving no space: the nearest edge")
            << popover << QRect(1000, 2, 24, 24) << QPoint() << QList{autoHidePanel} << QPoint(852, 30);
        QTest::newRow("bottom panel without reserved space")
            << popover << QRect(500, 1050, 24, 24) << QPoint() << QList{autoHidePanel} << QPoint(352, 646);
        // 1200 does not fit in the free 1052, so the top is held at 28 and the excess runs off the
        // lower end.
        QTest::newRow("higher than the screen: the top stays visible")
            << QSize(320, 1200) << QRect(1000, 2, 24, 24) << QPoint() << QList{topPanel} << QPoint(852, 28);

        // StatusNotifierItem hosts report no geometry: the click's cursor position stands in.
        QTest::newRow("no geometry: the cursor in a top panel")
            << popover << noIcon << QPoint(700, 10) << QList{topPanel} << QPoint(540, 28);
        QTest::newRow("no geometry: the cursor in a bottom panel")
            << popover << noIcon << QPoint(700, 1060) << QList{bottomPanel} << QPoint(540, 640);
        // Where the screen tells of no panel (Wayland): the click is the middle of a panel at the nearest
        // edge.
        QTest::newRow("no geometry, no panel known: a click at the top")
            << popover << noIcon << QPoint(700, 15) << QList{autoHidePanel} << QPoint(540, 35);
        // The clicked pixel is taken as the panel's middle: 19 pixels lie below 1060, so the panel
        // starts at 1060 - 19 = 1041, and 1041 - 4 - 400 = 637.
        QTest::newRow("no geometry, no panel known: a click at the bottom")
            << popover << noIcon << QPoint(700, 1060) << QList{autoHidePanel} << QPoint(540, 637);
        QTest::newRow("no geometry, no panel known: a click at the right edge")
            << popover << noIcon << QPoint(1905, 500) << QList{autoHidePanel} << QPoint(1567, 300);
        // The top edge is nearer (10 against 12), so the popover goes below: 10 + 1 + 10 makes a
        // panel of 21, plus 4 gives y 25. x would be 12 - 160 and is held at 0.
        QTest::newRow("no geometry, no panel known: a click in the top-left corner, kept on screen")
            << popover << noIcon << QPoint(12, 10) << QList{autoHidePanel} << QPoint(0, 25);
        QTest::newRow("second screen: placed and clamped on that screen")
            << popover << noIcon << QPoint(4400, 1420) << QList{topPanel, secondScreen} << QPoint(4160, 1000);
        QTest::newRow("second screen: icon geometry there")
            << popover << QRect(2000, 1410, 24, 24) << QPoint(10, 10) << QList{topPanel, secondScreen}
            << QPoint(1920, 1000);
        QTest::newRow("scaled screen")
            << popover << noIcon << QPoint(2500, 710) << QList{topPanel, scaledScreen} << QPoint(2340, 288);
        // The point lies on neither screen: about 80 right of the first and 180 below the second.
        // The first is nearer, and its right end holds x at 1920 - 320 = 1600.
        QTest::newRow("between scaled screens: the nearest screen")
            << popover << noIcon << QPoint(2000, 900) << QList{bottomPanel, scaledScreen}
            << QPoint(1600, 640);
    }
    void placesBesideTheAnchorWithinTheScreen()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, icon);
        QFETCH(QPoint, cursor);
        QFETCH(QList<ScreenArea>, screens);
        QFETCH(QPoint, expected);
        QCOMPARE(placePopover(size, icon, cursor, screens).position, expected);
    }

    // A popover that grows or shrinks keeps the edge that faces the icon, wherever the pointer went.
    void keepsTheEdgeFacingTheIconWhenItsHeightChanges_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<ScreenArea>("screen");
        QTest::addColumn<int>("height");
        QTest::addColumn<QPoint>("expected");

        QTest::newRow("top panel, grows: the top stays")
            << QRect(1000, 2, 24, 24) << topPanel << 520 << QPoint(852, 30);
        QTest::newRow("top panel, shrinks: the top stays")
            << QRect(1000, 2, 24, 24) << topPanel << 180 << QPoint(852, 30);
        // The lower edge stands at 640 + 400 = 1040, and the new height is taken off it: 1040 -
        // 520 = 520.
        QTest::newRow("bottom panel, grows: the bottom stays")
            << QRect(500, 1048, 24, 24) << bottomPanel << 520 << QPoint(352, 520);
        QTest::newRow("bottom panel, shrinks: the bottom stays")
            << QRect(500, 1048, 24, 24) << bottomPanel << 180 << QPoint(352, 860);
        QTest::newRow("bottom panel, taller than the screen: the top stays visible")
            << QRect(500, 1048, 24, 24) << bottomPanel << 1200 << QPoint(352, 0);
        QTest::newRow("top panel, grows past the screen's end: moved up within it")
            << QRect(1000, 2, 24, 24) << topPanel << 1060 << QPoint(852, 28);
        QTest::newRow("left panel: the top stays")
            << QRect(12, 300, 24, 24) << leftPanel << 520 << QPoint(48, 112);
    }
    void keepsTheEdgeFacingTheIconWhenItsHeightChanges()
    {
        QFETCH(QRect, icon);
        QFETCH(ScreenArea, screen);
        QFETCH(int, height);
        QFETCH(QPoint, expected);
        // Each row has an icon, so the cursor can stay at its default. The placement is made at
        // height 400, and the resize starts from it.
        const PopoverPlacement placement = placePopover(popover, icon, QPoint(), {screen});
        QCOMPARE(resizedPopoverPosition(placement, popover, height), expected);
    }
};

QTEST_APPLESS_MAIN(TestPopoverPlacement)
#include "tst_popoverplacement.moc"
