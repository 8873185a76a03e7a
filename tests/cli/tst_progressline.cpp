/*
 * Checks the text that progressline makes from an upload snapshot: durations, time left, the bar
 * fitted to a terminal width and the plain log line. Most snapshots come from uploading(), and
 * phases other than uploading are written out in full. The functions under test are called
 * directly with fixed numbers, so no upload or terminal is needed. The expected texts depend on
 * the default locale set in initTestCase.
 */
#include "cli/progressline.h"

#include <QLocale>
#include <QTest>

using namespace corvex;

namespace {

// Sizes are shown in decimal units but speeds in binary ones: 42 * mb reads "42 MB", while 2.5 *
// 1024 * 1024 bytes a second reads "2.5 MB/s".
constexpr qint64 mb = 1000 * 1000;

// The total must not be zero, as the fraction divides by it. The index counts from zero and is
// shown counting from one, so index 1 of 3 files reads "(2/3)".
UploadProgressSnapshot uploading(qint64 sent, qint64 total, double speed,
                                 const QString& name = u"report.pdf"_qs, qint64 index = 0, qint64 files = 1)
{
    return {.phase = UploadPhase::uploading(),
            .currentFileName = name,
            .currentFileIndex = index,
            .totalFiles = files,
            .bytesUploaded = sent,
            .totalBytes = total,
            .fractionCompleted = double(sent) / double(total),
            .speedBytesPerSecond = speed};
}

} // namespace

// The progress of `corvex send` and corvex-upload as text: the bar of a terminal and the lines of a log.
class TestProgressLine : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the number and unit format, which would otherwise follow the machine's own locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << u"0:00"_qs;
        QTest::newRow("seconds") << qint64(42) << u"0:42"_qs;
        QTest::newRow("minutes") << qint64(605) << u"10:05"_qs;
        QTest::newRow("an hour and more") << qint64(3903) << u"1:05:03"_qs;
        // Hours aren't folded into days: 172861 seconds are 48 hours, 1 minute and 1 second.
        QTest::newRow("days, in hours") << qint64(2 * 86400 + 61) << u"48:01:01"_qs;
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(progressline::formatDuration(seconds), text);
    }

    void timeLeft_data()
    {
        QTest::addColumn<UploadProgressSnapshot>("snapshot");
        QTest::addColumn<std::optional<qint64>>("seconds");
        // 90 MB left at 4 MB a second take 22.5 seconds, which becomes 23.
        QTest::newRow("rounded up") << uploading(10 * mb, 100 * mb, 4 * mb) << std::optional<qint64>(23);
        QTest::newRow("speed unknown") << uploading(10 * mb, 100 * mb, 0) << std::optional<qint64>();
        // Dividing would give 90 seconds, but so low a speed counts as unknown and yields no
        // value.
        QTest::newRow("a byte a second is no speed") << uploading(10, 100, 1) << std::optional<qint64>();
        // Nothing left is a known answer, so it is 0 and not an empty optional.
        QTest::newRow("all sent") << uploading(100 * mb, 100 * mb, 4 * mb) << std::optional<qint64>(0);
    }
    void timeLeft()
    {
        QFETCH(UploadProgressSnapshot, snapshot);
        QFETCH(std::optional<qint64>, seconds);
        QCOMPARE(progressline::secondsLeft(snapshot), seconds);
    }

    void bars_data()
    {
        QTest::addColumn<UploadProgressSnapshot>("snapshot");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("line");

        // The bar has 30 cells here, and filled cells are rounded down: 42 % of 30 is 12.6, so 12
        // are drawn.
        QTest::newRow("wide terminal")
            << uploading(42 * mb, 100 * mb, 2.5 * 1024 * 1024) << 100
            << u"report.pdf [############------------------]  42%  42 MB / 100 MB  2.5 MB/s  0:23 left"_qs;
        // The bar shrinks to 17 cells before anything else is cut, which makes the line exactly 79
        // characters long.
        QTest::newRow("80 columns, second of three files")
            << uploading(42 * mb, 100 * mb, 2.5 * 1024 * 1024, u"holiday.zip"_qs, 1, 3) << 80
            << u"holiday.zip (2/3) [#######----------]  42%  42 MB / 100 MB  2.5 MB/s  0:23 left"_qs;
        // With the bar down to ten cells, the name gives way next and ends in an ellipsis. The
        // line is 59 characters long.
        QTest::newRow("long name shortened")
            << uploading(5 * mb, 10 * mb, 1024 * 1024, u"a very long name of a file that goes on.txt"_qs)
            << 60 << u"a ver\u2026 [#####-----]  50%  5 MB / 10 MB  1.0 MB/s  0:05 left"_qs;
        // Speed and time left are dropped here, and the name is still cut by a few letters to
        // reach 39 characters.
        QTest::newRow("narrow: the tail goes, the name is cut")
            << uploading(5 * mb, 10 * mb, 1024 * 1024) << 40
            << u"report\u2026 [#####-----]  50%  5 MB / 10 MB"_qs;
        QTest::newRow("very narrow: the percentage stays")
            << uploading(5 * mb, 10 * mb, 1024 * 1024) << 20 << u"[#####-----]  50%"_qs;
        // Without a speed, both the speed and the time left are missing. The percentage is padded
        // to three digits, so the text after it doesn't shift as the number grows.
        QTest::newRow("speed unknown yet")
            << uploading(0, 10 * mb, 0) << 80
            << u"report.pdf [------------------------------]   0%  0 bytes / 10 MB"_qs;
        // 99 % of 30 cells is 29.7, so one cell stays empty until the work is done.
        QTest::newRow("assembling")
            << UploadProgressSnapshot{.phase = UploadPhase::assembling(),
                                      .currentFileName = u"report.pdf"_qs,
                                      .totalFiles = 1,
                                      .bytesUploaded = 10 * mb,
                                      .totalBytes = 10 * mb,
                                      .fractionCompleted = 0.99}
            << 80 << u"report.pdf [#############################-]  99%  10 MB / 10 MB  assembling"_qs;
        // With no file name and no totals in the snapshot, those parts vanish without leaving
        // stray spaces or separators.
        QTest::newRow("creating the transfer")
            << UploadProgressSnapshot{.phase = UploadPhase::finalizing(), .fractionCompleted = 0.99} << 80
            << u"[#############################-]  99%  creating the transfer"_qs;
    }
    void bars()
    {
        QFETCH(UploadProgressSnapshot, snapshot);
        QFETCH(int, columns);
        QFETCH(QString, line);
        const QString drawn = progressline::bar(snapshot, columns);
        // Strictly less: the last column stays free, since text that fills a row can make a
        // terminal wrap.
        QVERIFY2(drawn.size() < columns, qPrintable(drawn));
        QCOMPARE(drawn, line);
    }

    void plainLines_data()
    {
        QTest::addColumn<UploadProgressSnapshot>("snapshot");
        QTest::addColumn<QString>("line");
        // The index is left at its default, which shows as file 1 of 2.
        QTest::newRow("preparing") << UploadProgressSnapshot{.phase = UploadPhase::preparing(),
                                                             .currentFileName = u"Photos"_qs,
                                                             .totalFiles = 2}
                                   << u"preparing Photos (1/2)"_qs;
        // A log line has no width limit, so the name is never cut, and it stands last.
        QTest::newRow("uploading") << uploading(42 * mb, 100 * mb, 2.5 * 1024 * 1024, u"holiday.zip"_qs, 1, 3)
                                   << u"uploading 42% 42 MB / 100 MB 2.5 MB/s 0:23 left holiday.zip (2/3)"_qs;
        QTest::newRow("creating the transfer")
            << UploadProgressSnapshot{.phase = UploadPhase::finalizing(), .fractionCompleted = 0.99}
            << u"creating the transfer"_qs;
    }
    void plainLines()
    {
        QFETCH(UploadProgressSnapshot, snapshot);
        QFETCH(QString, line);
        QCOMPARE(progressline::plain(snapshot), line);
    }
};

QTEST_GUILESS_MAIN(TestProgressLine)
#include "tst_progressline.moc"
