#include "services/uploadprogress.h"

#include <QTest>

using namespace corvex;
using namespace std::chrono_literals;

namespace {

using Clock = UploadProgressCounter::Clock;
constexpr qint64 MiB = 1024 * 1024;
const Clock::time_point t0 = Clock::now();

UploadProgressSnapshot uploadingSnapshot(UploadProgressCounter& counter, Clock::time_point now)
{
    return UploadProgressCounter::snapshot(counter.sample(now), UploadPhase::uploading(),
                                           QStringLiteral("a.bin"), 0, 1);
}

} // namespace

class TestUploadProgress : public QObject
{
    Q_OBJECT

private slots:
    void resumedBytesShowAtOnceWithoutSpeed()
    {
        UploadProgressCounter counter;
        counter.resetJob(25 * MiB, t0);
        counter.prepareFile(20971520, t0 + 2s);
        // Even a full sample interval later, bytes that were already on the service are no speed.
        const UploadProgressSnapshot first = uploadingSnapshot(counter, t0 + 3s);
        QCOMPARE(first.bytesUploaded, 20971520);
        QCOMPARE(first.totalBytes, 25 * MiB);
        QCOMPARE(first.fractionCompleted, 0.8);
        QCOMPARE(first.speedBytesPerSecond, 0.0);
        QCOMPARE(first.phase, UploadPhase::uploading());
        QCOMPARE(first.currentFileName, u"a.bin");
        QCOMPARE(first.canRetry, false);
    }

    void inFlightBytesAreScaledToTheChunk_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("counted");

        const qint64 body = 10 * MiB + 1000; // the request is a little larger than its chunk
        QTest::newRow("nothing yet") << qint64(0) << body << qint64(0);
        QTest::newRow("half") << body / 2 << body << qint64(5 * MiB);
        QTest::newRow("all") << body << body << qint64(10 * MiB);
        QTest::newRow("more than expected") << body * 2 << body << qint64(10 * MiB);
        QTest::newRow("nothing expected") << qint64(1) << qint64(0) << qint64(10 * MiB);
    }

    void inFlightBytesAreScaledToTheChunk()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, expected);
        QFETCH(qint64, counted);
        UploadProgressCounter counter;
        counter.resetJob(25 * MiB, t0);
        counter.prepareFile(0, t0);
        counter.startChunk(0);
        counter.chunkBodyProgress(0, 10 * MiB, sent, expected);
        QCOMPARE(counter.sample(t0).uploaded, counted);
    }

    void completedAndInFlightChunksAddUp()
    {
        UploadProgressCounter counter;
        counter.resetJob(25 * MiB, t0);
        counter.prepareFile(0, t0);
        for (qint64 chunk : {0, 1, 2})
            counter.startChunk(chunk);
        counter.chunkBodyProgress(1, 10 * MiB, 300, 1000);
        counter.chunkBodyProgress(2, 5 * MiB, 1, 2);
        counter.markChunkCompleted(0, 10 * MiB);
        QCOMPARE(counter.sample(t0).uploaded, 10 * MiB + 3 * MiB + 5 * MiB / 2);

        // A failed attempt of chunk 1 takes its bytes back, so the figure moves backwards.
        counter.clearInFlightChunk(1);
        QCOMPARE(counter.sample(t0).uploaded, 10 * MiB + 5 * MiB / 2);
        // The retry counts from 0 again.
        counter.startChunk(1);
        QCOMPARE(counter.sample(t0).uploaded, 10 * MiB + 5 * MiB / 2);
    }

    void fractionStopsShortOfOne()
    {
        // Two files of equal size: assembling the first shows at least 0.96, the second 0.99.
        UploadProgressCounter counter;
        counter.resetJob(20 * MiB, t0);
        counter.prepareFile(0, t0);
        counter.markChunkCompleted(0, 10 * MiB);
        const auto snapshot = [&](const UploadPhase& phase) {
            return UploadProgressCounter::snapshot(counter.sample(t0 + 1s), phase, QStringLiteral("a"), 0, 2);
        };
        QCOMPARE(snapshot(UploadPhase::uploading()).fractionCompleted, 0.5);
        const UploadProgressSnapshot assemblingFirst = snapshot(UploadPhase::assembling());
        QCOMPARE(assemblingFirst.fractionCompleted, 0.96);
        QCOMPARE(assemblingFirst.speedBytesPerSecond, 0.0);
        counter.markFileCompleted(10 * MiB);

        counter.prepareFile(0, t0 + 2s);
        counter.markChunkCompleted(0, 10 * MiB);
        QCOMPARE(snapshot(UploadPhase::uploading()).fractionCompleted, 0.99);
        QCOMPARE(snapshot(UploadPhase::assembling()).fractionCompleted, 0.99);
        QCOMPARE(counter.sample(t0 + 2s).uploaded, 20 * MiB);
    }

    void uploadedNeverExceedsTheJob()
    {
        UploadProgressCounter counter;
        counter.resetJob(5, t0);
        counter.prepareFile(7, t0); // the service claims more than the file holds
        const UploadProgressSnapshot snapshot = uploadingSnapshot(counter, t0);
        QCOMPARE(snapshot.bytesUploaded, 5);
        QCOMPARE(snapshot.fractionCompleted, 0.99);
    }

    void emptyJobCountsAsOneByte()
    {
        UploadProgressCounter counter;
        counter.resetJob(0, t0);
        const UploadProgressSnapshot snapshot = uploadingSnapshot(counter, t0);
        QCOMPARE(snapshot.totalBytes, 1);
        QCOMPARE(snapshot.fractionCompleted, 0.0);
    }

    void speedIsSampledEvery350Milliseconds()
    {
        UploadProgressCounter counter;
        counter.resetJob(100 * MiB, t0);
        counter.prepareFile(0, t0);

        counter.markChunkCompleted(0, 1000);
        // 0.1 s after the start: no sample yet.
        QCOMPARE(counter.sample(t0 + 100ms).speed, 0.0);
        // 0.5 s after the start: the first sample is taken as it is.
        QCOMPARE(counter.sample(t0 + 500ms).speed, 2000.0);
        counter.markChunkCompleted(1, 4000);
        // 0.1 s later the speed stays...
        QCOMPARE(counter.sample(t0 + 600ms).speed, 2000.0);
        // ...and at 0.35 s the new sample is smoothed in: 4000 B in 0.35 s, weighted 0.35 against 0.65.
        const double instant = 4000 / 0.35;
        QCOMPARE(counter.sample(t0 + 850ms).speed, 0.35 * instant + 0.65 * 2000.0);
        // Progress that went backwards is no negative speed.
        counter.clearInFlightChunk(5);
        counter.markFileCompleted(0);
        const double before = 0.35 * instant + 0.65 * 2000.0;
        QCOMPARE(counter.sample(t0 + 1300ms).speed, 0.65 * before);
    }
};

QTEST_GUILESS_MAIN(TestUploadProgress)
#include "tst_uploadprogress.moc"
