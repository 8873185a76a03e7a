/*
 * Checks the value types that describe an upload: the phase it is in and the snapshot of its
 * progress. The first tests cover which phases count as active, what a phase carries and how
 * phases and snapshots compare. The later ones feed single fields into a snapshot and compare the
 * percentage, speed and byte texts derived from them. Table rows come from the _data methods, as
 * Qt Test expects. Byte texts follow the user's locale, while the speed text does not.
 */
#include "models/uploadstate.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace corvex;

namespace {

// Builds a new object with the same values on each call, so two calls can show that equality goes
// by content. expiresAt is left unset for phaseEquality() to change.
Transfer sampleTransfer()
{
    Transfer t;
    t.id = 42;
    t.slug = QStringLiteral("k3x9");
    t.title = QStringLiteral("report.pdf");
    t.downloadUrl = QStringLiteral("https://example.com/d/k3x9");
    t.filesCount = 1;
    t.totalSize = 1000;
    t.createdAt = QStringLiteral("2025-03-04 10:20:30");
    return t;
}

using Change = std::function<void(UploadProgressSnapshot&)>;

} // namespace

// Lets a Change be stored in a test table and fetched again. The macro has to stand at global
// scope, outside the unnamed namespace that holds the alias.
Q_DECLARE_METATYPE(Change)

// Runs with en_US as the user's locale.
class TestUploadState : public QObject
{
    Q_OBJECT
private slots:
    void isActive_data()
    {
        QTest::addColumn<UploadPhase>("phase");
        QTest::addColumn<bool>("active");
        // The phases before the start and after the end, whether completed or failed, are
        // inactive; the four in between are active.
        QTest::newRow("idle") << UploadPhase::idle() << false;
        QTest::newRow("preparing") << UploadPhase::preparing() << true;
        QTest::newRow("uploading") << UploadPhase::uploading() << true;
        QTest::newRow("assembling") << UploadPhase::assembling() << true;
        QTest::newRow("finalizing") << UploadPhase::finalizing() << true;
        QTest::newRow("completed") << UploadPhase::completed(sampleTransfer()) << false;
        QTest::newRow("failed") << UploadPhase::failed(QStringLiteral("HTTP 500")) << false;
    }
    void isActive()
    {
        QFETCH(UploadPhase, phase);
        QFETCH(bool, active);
        QCOMPARE(phase.isActive(), active);
    }

    void phaseEquality()
    {
        const Transfer transfer = sampleTransfer();
        Transfer laterExpiry = transfer;
        // The one field that differs from the sample, so the inequality below shows that the whole
        // transfer is compared and not just its id.
        laterExpiry.expiresAt = QStringLiteral("2025-03-11 10:20:30");

        QVERIFY(UploadPhase() == UploadPhase::idle());
        QVERIFY(UploadPhase::completed(transfer) == UploadPhase::completed(sampleTransfer()));
        QVERIFY(UploadPhase::completed(transfer) != UploadPhase::completed(laterExpiry));
        QVERIFY(UploadPhase::failed(QStringLiteral("a")) == UploadPhase::failed(QStringLiteral("a")));
        QVERIFY(UploadPhase::failed(QStringLiteral("a")) != UploadPhase::failed(QStringLiteral("b")));
        // An empty message does not turn a failure into idle, because the kind is compared as
        // well.
        QVERIFY(UploadPhase::failed({}) != UploadPhase::idle());
        QVERIFY(UploadPhase::uploading() != UploadPhase::assembling());

        QCOMPARE(UploadPhase::completed(transfer).transfer(), std::optional<Transfer>(transfer));
        QCOMPARE(UploadPhase::failed(QStringLiteral("disk full")).message(), QStringLiteral("disk full"));
        // A phase without a transfer gives an empty optional, not a default-made Transfer.
        QCOMPARE(UploadPhase::uploading().transfer(), std::nullopt);
    }

    void idleHasEveryDefault()
    {
        const UploadProgressSnapshot idle = UploadProgressSnapshot::idle();
        QCOMPARE(idle.phase.kind(), UploadPhase::Kind::Idle);
        QVERIFY(idle.currentFileName.isEmpty());
        QCOMPARE(idle.currentFileIndex, 0);
        QCOMPARE(idle.totalFiles, 0);
        QCOMPARE(idle.bytesUploaded, 0);
        QCOMPARE(idle.totalBytes, 0);
        QCOMPARE(idle.fractionCompleted, 0.0);
        QCOMPARE(idle.speedBytesPerSecond, 0.0);
        QCOMPARE(idle.canRetry, false);
        // Keeps idle() and a default-made snapshot the same, which the tests below rely on when
        // they set one field and leave the rest.
        QVERIFY(idle == UploadProgressSnapshot{});
    }

    // Equality covers every field: changing any one of them makes a snapshot differ from idle.
    void snapshotEqualityCoversEveryField_data()
    {
        // The column holds a function that changes one field. A field added to the snapshot needs
        // a row here, or its place in the comparison goes untested.
        QTest::addColumn<Change>("change");
        QTest::newRow("phase") << Change([](auto& s) { s.phase = UploadPhase::preparing(); });
        QTest::newRow("name") << Change([](auto& s) { s.currentFileName = QStringLiteral("a"); });
        QTest::newRow("index") << Change([](auto& s) { s.currentFileIndex = 1; });
        QTest::newRow("files") << Change([](auto& s) { s.totalFiles = 1; });
        QTest::newRow("uploaded") << Change([](auto& s) { s.bytesUploaded = 1; });
        QTest::newRow("total") << Change([](auto& s) { s.totalBytes = 1; });
        QTest::newRow("fraction") << Change([](auto& s) { s.fractionCompleted = 0.5; });
        QTest::newRow("speed") << Change([](auto& s) { s.speedBytesPerSecond = 2; });
        QTest::newRow("retry") << Change([](auto& s) { s.canRetry = true; });
    }
    void snapshotEqualityCoversEveryField()
    {
        QFETCH(Change, change);
        UploadProgressSnapshot snapshot;
        change(snapshot);
        QVERIFY(snapshot != UploadProgressSnapshot::idle());
        // The same change on a second object must give an equal snapshot; without this check, an
        // operator that called everything different would pass.
        UploadProgressSnapshot same;
        change(same);
        QVERIFY(snapshot == same);
    }

    void percentInt_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("percent");
        QTest::newRow("0.994") << 0.994 << 99;
        // The fraction is multiplied by 100 and rounded: 99.5 becomes 100, so 100 percent can show
        // before the upload is complete.
        QTest::newRow("0.995 rounds up") << 0.995 << 100;
        // 12.5 becomes 13, where rounding halves to even would give 12.
        QTest::newRow("half away from zero") << 0.125 << 13;
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("one") << 1.0 << 100;
        // Results are held between 0 and 100, so 1.7 gives 100 and -0.2 gives 0.
        QTest::newRow("above one") << 1.7 << 100;
        QTest::newRow("negative") << -0.2 << 0;
        // NaN needs a rule of its own, since it fails ordinary range comparisons and has no
        // defined conversion to int.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100;
    }
    void percentInt()
    {
        QFETCH(double, fraction);
        QFETCH(int, percent);
        QCOMPARE(UploadProgressSnapshot{.fractionCompleted = fraction}.percentInt(), percent);
    }

    void formattedSpeed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("expected");
        // A speed of 1 or less gives no text, and neither does NaN; anything above 1 is shown,
        // even when it rounds to 0 KB/s.
        QTest::newRow("1 byte/s") << 1.0 << "";
        QTest::newRow("zero") << 0.0 << "";
        QTest::newRow("negative") << -100.0 << "";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "";
        QTest::newRow("1.5 byte/s") << 1.5 << "0 KB/s";
        // Speeds count in steps of 1024, unlike byte counts. 104857 / 1048576 is just under 0.1,
        // so KB is used: 104857 / 1024 is 102.4, shown as 102. One byte more reaches 0.1 MB/s.
        QTest::newRow("just under 0.1 MB/s") << 104857.0 << "102 KB/s";
        QTest::newRow("0.1 MB/s") << 104858.0 << "0.1 MB/s";
        // MB/s keeps its one decimal even when it is zero.
        QTest::newRow("5 MiB/s") << 5242880.0 << "5.0 MB/s";
    }
    void formattedSpeed()
    {
        QFETCH(double, speed);
        QFETCH(QString, expected);
        QCOMPARE(UploadProgressSnapshot{.speedBytesPerSecond = speed}.formattedSpeed(), expected);
    }

    void speedIgnoresTheLocale()
    {
        // German would write 2,5, so a decimal point in the result shows that the default locale
        // was not used.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = UploadProgressSnapshot{.speedBytesPerSecond = 2621440}.formattedSpeed();
        // Reset before the comparison, which returns early on failure.
        QLocale::setDefault(QLocale::system());
        QCOMPARE(text, QStringLiteral("2.5 MB/s"));
    }

    void formattedProgressBytes_data()
    {
        QTest::addColumn<qint64>("uploaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expected");
        // Without a positive total there is nothing to measure against, so the text is empty even
        // though bytes were sent.
        QTest::newRow("no total") << qint64(5000) << qint64(0) << "";
        QTest::newRow("negative total") << qint64(5000) << qint64(-1) << "";
        QTest::newRow("smallest total") << qint64(0) << qint64(1) << "0 bytes / 1 byte";
        // Units are steps of 1000 here: 26214400 bytes are 26.2 MB, not 25.
        QTest::newRow("in progress") << qint64(1500000) << qint64(26214400) << "1.5 MB / 26.2 MB";
        QTest::newRow("GB") << qint64(1250000000) << qint64(4000000000) << "1.25 GB / 4 GB";
    }
    void formattedProgressBytes()
    {
        QFETCH(qint64, uploaded);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        // The inner parentheses are needed: the preprocessor would otherwise split the macro's
        // arguments at the comma between the braces.
        QCOMPARE(
            (UploadProgressSnapshot{.bytesUploaded = uploaded, .totalBytes = total}.formattedProgressBytes()),
            expected);
    }
};

QTEST_GUILESS_MAIN(TestUploadState)
#include "tst_uploadstate.moc"
