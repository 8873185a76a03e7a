/*
 * Checks how an optional title becomes a badge and a tooltip, how a badge is painted around the
 * icon, and which icon the tray gets. The title rows pass one text to both StatusBadge::fromTitle
 * and StatusBadge::toolTip. The drawing rows build their badges directly, render them with
 * StatusBadgePainter and sample the ring through inkAt, so they don't depend on title parsing. The
 * theme test alters QIcon's process-wide theme settings, so its checks of the bundled icon must
 * run before that change.
 */
#include "app/statusbadge.h"
#include "app/statusitem.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <optional>

using namespace corvex;

namespace {

using Kind = StatusBadge::Kind;

enum class Ink
{
    crimson, // the filled part of a ring, or a dash of the busy mark
    track,   // the ring's empty part
    clear    // nothing drawn
};

// The colour at the middle of the ring's stroke, at `degrees` clockwise from twelve o'clock.
Ink inkAt(const QImage& image, qreal degrees)
{
    // The width serves both axes, so the image must be square.
    const qreal centre = image.width() / 2.0;
    // Half a ring width in from the edge is the middle of the stroke, where antialiasing at its
    // rims has the least effect.
    const qreal radius = centre - StatusBadgePainter::ringWidth(image.width()) / 2;
    // Sine goes with x and cosine with y because zero degrees is at the top, and the cosine is
    // subtracted because y grows downwards. At 90 degrees the point is (centre + radius, centre),
    // which is three o'clock.
    const QPoint point(qFloor(centre + radius * qSin(qDegreesToRadians(degrees))),
                       qFloor(centre - radius * qCos(qDegreesToRadians(degrees))));
    const QColor colour = image.pixelColor(point);
    if (colour.alpha() < 8)
        return Ink::clear;
    // Each channel may be off by up to 3, which leaves room for rounding when the image is
    // rendered.
    if (colour.alpha() > 240 && qAbs(colour.red() - 214) < 4 && qAbs(colour.green() - 55) < 4 &&
        qAbs(colour.blue() - 79) < 4)
        return Ink::crimson;
    // Whatever is neither clear nor crimson ends up here, including a blended pixel at the end of
    // an arc. Sample angles therefore have to keep some distance from such ends.
    return Ink::track;
}

} // namespace

// QTest carries column values through the meta-type system. The macro specialises a Qt template,
// so it has to stand outside the anonymous namespace and name the type in full.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(corvex::StatusBadge::Kind)

class TestStatusBadge : public QObject
{
    Q_OBJECT

private slots:
    void titleBecomesBadgeAndToolTip_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("none") << std::optional<QString>() << Kind::none << 0 << "Corvex";
        QTest::newRow("empty") << std::optional<QString>(u""_qs) << Kind::none << 0 << "Corvex";
        // A title of only a space counts as no title: no badge, and a tooltip without the dash.
        QTest::newRow("blank") << std::optional<QString>(u" "_qs) << Kind::none << 0 << "Corvex";
        QTest::newRow("preparing") << std::optional<QString>(u" ..."_qs) << Kind::busy << 0
                                   << u"Corvex \u2014 ..."_qs;
        QTest::newRow("0%") << std::optional<QString>(u" 0%"_qs) << Kind::progress << 0
                            << u"Corvex \u2014 0%"_qs;
        // The title's leading space isn't doubled in the tooltip: " 42%" gives one space after the
        // dash.
        QTest::newRow("42%") << std::optional<QString>(u" 42%"_qs) << Kind::progress << 42
                             << u"Corvex \u2014 42%"_qs;
        // 99% is a special case: the badge turns busy and its percent is 0, while the tooltip
        // still shows the number.
        QTest::newRow("assembling, 99%")
            << std::optional<QString>(u" 99%"_qs) << Kind::busy << 0 << u"Corvex \u2014 99%"_qs;
        QTest::newRow("100%") << std::optional<QString>(u" 100%"_qs) << Kind::progress << 100
                              << u"Corvex \u2014 100%"_qs;
        // The badge's percent is capped at 100, but the tooltip repeats the title's 250%.
        QTest::newRow("beyond 100%") << std::optional<QString>(u" 250%"_qs) << Kind::progress << 100
                                     << u"Corvex \u2014 250%"_qs;
        // Text that is no percentage still means work in progress, so it gives the busy mark.
        QTest::newRow("other text") << std::optional<QString>(u" wait"_qs) << Kind::busy << 0
                                    << u"Corvex \u2014 wait"_qs;
    }
    void titleBecomesBadgeAndToolTip()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(Kind, kind);
        QFETCH(int, percent);
        QFETCH(QString, toolTip);
        const StatusBadge badge = StatusBadge::fromTitle(title);
        QCOMPARE(badge.kind, kind);
        QCOMPARE(badge.percent, percent);
        // The tooltip is made from the title, not from the badge, so it keeps text that the badge
        // drops or caps.
        QCOMPARE(StatusBadge::toolTip(title), toolTip);
    }

    void badgeIsDrawnAroundTheIcon_data()
    {
        QTest::addColumn<StatusBadge>("badge");
        QTest::addColumn<QList<qreal>>("crimsonAt");
        QTest::addColumn<QList<qreal>>("trackAt");
        QTest::addColumn<QList<qreal>>("clearAt");

        // The ring fills clockwise from twelve o'clock: 42 % ends at 151 degrees.
        QTest::newRow("42%") << StatusBadge{Kind::progress, 42} << QList<qreal>{10, 90, 140}
                             << QList<qreal>{165, 270, 350} << QList<qreal>{};
        // At 0 % the whole track is still drawn, which tells a started transfer from no badge at
        // all.
        QTest::newRow("0%") << StatusBadge{Kind::progress, 0} << QList<qreal>{} << QList<qreal>{10, 180, 350}
                            << QList<qreal>{};
        // The samples at 10 and 350 degrees would show a gap left on either side of twelve
        // o'clock.
        QTest::newRow("100%") << StatusBadge{Kind::progress, 100} << QList<qreal>{10, 180, 350}
                              << QList<qreal>{} << QList<qreal>{};
        // The busy mark: eight dashes, one centred at twelve, with nothing between them.
        QTest::newRow("busy") << StatusBadge{Kind::busy} << QList<qreal>{0, 45, 180, 225} << QList<qreal>{}
                              << QList<qreal>{22.5, 157.5, 337.5};
    }
    void badgeIsDrawnAroundTheIcon()
    {
        QFETCH(StatusBadge, badge);
        QFETCH(QList<qreal>, crimsonAt);
        QFETCH(QList<qreal>, trackAt);
        QFETCH(QList<qreal>, clearAt);

        const StatusBadgePainter painter(StatusItem::badgeBaseIcon());
        // The same angles must hold at both sizes, since inkAt derives its radius from the image
        // width.
        for (const int size : {22, 64}) {
            const QImage image = painter.pixmap(badge, size).toImage();
            for (const qreal degrees : crimsonAt)
                QVERIFY2(inkAt(image, degrees) == Ink::crimson,
                         qPrintable(QStringLiteral("%1 px, %2 degrees").arg(size).arg(degrees)));
            for (const qreal degrees : trackAt)
                QVERIFY2(inkAt(image, degrees) == Ink::track,
                         qPrintable(QStringLiteral("%1 px, %2 degrees").arg(size).arg(degrees)));
            for (const qreal degrees : clearAt)
                QVERIFY2(inkAt(image, degrees) == Ink::clear,
                         qPrintable(QStringLiteral("%1 px, %2 degrees").arg(size).arg(degrees)));
            // The icon itself sits inside the ring.
            QVERIFY(image.pixelColor(size / 2, size / 2).alpha() > 0);
        }
        // The icon must offer every size in the painter's list, not just the two sampled above.
        const QIcon icon = painter.icon(badge);
        for (const int size : StatusBadgePainter::sizes)
            QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    }

    void installedColourIconIsUsedByName()
    {
        // Not installed: the bundled colour icon, handed to hosts as pixels.
        QVERIFY(StatusItem::menuBarIcon().name().isEmpty());
        // An empty name alone would also fit a null icon, so this shows that there is a real one.
        QVERIFY(!StatusItem::menuBarIcon().isNull());

        // Installed in the hicolor theme as cmake --install lays it out: the colour icon by its name, which
        // tray hosts look up and draw at their own size; not the symbolic one, which hosts that do not
        // recolour draw dark grey on a dark panel.
        QTemporaryDir icons;
        const QString theme = icons.filePath(u"hicolor"_qs);
        // mkpath creates the missing parents too, so the theme directory itself comes into being
        // here.
        QVERIFY(QDir().mkpath(theme + u"/symbolic/apps"_qs));
        QVERIFY(QDir().mkpath(theme + u"/scalable/apps"_qs));
        QFile index(theme + u"/index.theme"_qs);
        QVERIFY(index.open(QIODevice::WriteOnly));
        // Both directories accept 8 to 512 pixels, so the 22 pixel request below falls within
        // range for either icon.
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps,symbolic/apps\n\n"
                    "[scalable/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
                    "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        // Closing flushes the index to disk before the theme code reads it.
        index.close();
        // Both variants are installed, so the name check below shows a choice between them. The
        // part after the last slash is the source file's name:
        // "scalable/apps/com.driftbay.Corvex.svg" is copied from "com.driftbay.Corvex.svg".
        for (const QString& name : {u"scalable/apps/com.driftbay.Corvex.svg"_qs,
                                    u"symbolic/apps/com.driftbay.Corvex-symbolic.svg"_qs}) {
            QVERIFY(QFile::copy(QStringLiteral(CORVEX_SOURCE_DIR "/src/resources/icons/") +
                                    name.section(u'/', -1),
                                theme + u'/' + name));
        }
        // The search path is the parent of the hicolor directory, and the theme name selects the
        // directory within it.
        QIcon::setThemeSearchPaths({icons.path()});
        QIcon::setThemeName(u"hicolor"_qs);
        const QIcon icon = StatusItem::menuBarIcon();
        QCOMPARE(icon.name(), u"com.driftbay.Corvex");
        // Rendering needs the files, so it must happen before the temporary directory is removed
        // at the end of this function.
        QVERIFY(!icon.pixmap(22).isNull());
    }

    void noBadgeIsTheIconItself()
    {
        const QIcon base = StatusItem::badgeBaseIcon();
        // Two null icons share the cache key 0, so without this check the comparison below could
        // pass with no icon at all.
        QVERIFY(!base.isNull());
        // Copies of a QIcon share their cache key, while an icon painted anew gets another. Equal
        // keys therefore show that an empty badge hands the base icon back unpainted.
        QCOMPARE(StatusBadgePainter(base).icon(StatusBadge{}).cacheKey(), base.cacheKey());
    }
};

// The icon and pixmap classes need a GUI application object, which this macro creates.
QTEST_MAIN(TestStatusBadge)
#include "tst_statusbadge.moc"
