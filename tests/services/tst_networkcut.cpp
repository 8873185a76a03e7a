/*
 * Uploads through a local proxy that stands between the client and the service, and cuts that
 * proxy off from inside the progress callback, so the cut falls while the upload is moving. One
 * scenario lets a timer bring the service back, follows the job's phases through the wait to the
 * end, then downloads the file and compares hashes. The other leaves the cut in place and cancels.
 * The tests share one service, so each run resets it first.
 */
#include "coroutest.h"
#include "faultproxy.h"
#include "localservice.h"
#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkuploader.h"
#include "services/failuredescription.h"
#include "sha256.h"
#include "uploadjob.h"
#include "watchdog.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace corvex;
using namespace corvex::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QString sessionId = QStringLiteral("mac_00112233AABBCCDD");

} // namespace

// The service cut off in the middle of a job, as a lost network does (connections reset, new ones refused),
// and back after a while: the job waits, says so, goes on by itself and uploads the file whole.
class TestNetworkCut : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_dir;

    // A failed check returns from this helper only; the test slots call it last, so nothing runs
    // on after a failure.
    void cutAndReturn(std::chrono::seconds cut)
    {
        // The cut itself plus five minutes for the transfer and the checks: 600 s for the longest
        // cut.
        const Watchdog watchdog(cut + std::chrono::seconds(300));
        m_service.reset();
        soak::FaultProxy proxy(quint16(m_service.baseUrl().port()), [] { return soak::FaultPlan{}; });
        QVERIFY(proxy.listen());
        // The client is given the proxy's port; with the service's own, the cut would not touch
        // the upload.
        const QUrl baseUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
        const PreparedUploadItem item =
            writeUploadItem(m_dir.filePath(QStringLiteral("cut.bin")), 45 * MiB + 7);

        APIClient client(baseUrl);
        ChunkUploader uploader(client);
        // The cut comes once the first chunk's bytes are going out, and ends `cut` later.
        bool cutMade = false;
        bool cutEnded = false;
        // Repeats are folded, so a run may read Uploading, WaitingForNetwork, Uploading,
        // Assembling.
        QList<UploadPhase::Kind> phases;
        // Declared after what its slot refers to, so it is destroyed first and cannot fire into a
        // dead proxy.
        QTimer restore;
        restore.setSingleShot(true);
        connect(&restore, &QTimer::timeout, this, [&] { cutEnded = proxy.setCutOff(false); });
        const auto onProgress = [&](const UploadProgressSnapshot& snapshot) {
            if (phases.isEmpty() || phases.last() != snapshot.phase.kind())
                phases.append(snapshot.phase.kind());
            // One cut per run: without the flag each later snapshot would cut again and restart
            // the timer, and the service would stay away longer.
            if (!cutMade && snapshot.bytesUploaded > 0) {
                cutMade = proxy.setCutOff(true);
                restore.start(cut);
            }
        };
        const JobOutcome outcome = blockOn(runJob(&uploader, {item}, sessionId, onProgress));
        QVERIFY2(!outcome.error, qPrintable(outcome.error ? describeFailure(outcome.error) : QString()));
        QVERIFY(cutMade);
        // Fails if the job finished before the service came back, which would prove no wait.
        QVERIFY(cutEnded);

        // It waited, and went on uploading after the wait.
        const qsizetype waited = phases.indexOf(UploadPhase::Kind::WaitingForNetwork);
        QVERIFY2(waited >= 0, "the job never said it was waiting for the network");
        // indexOf gives -1 for a phase that did not come, which cannot exceed `waited`. Assembling
        // counts too, for a wait with no chunk left to send.
        QVERIFY(phases.indexOf(UploadPhase::Kind::Uploading, waited) > waited ||
                phases.indexOf(UploadPhase::Kind::Assembling, waited) > waited);
        QCOMPARE(phases.last(), UploadPhase::Kind::Assembling);

        QCOMPARE(outcome.results.size(), 1);
        const QString token = m_service.signIn(QStringLiteral("cut@example.com"));
        const Transfer transfer =
            blockOn(client.createDesktopTransfer(token, sessionId, outcome.results, std::nullopt, 7, false));
        int status = 0;
        const QByteArray downloaded =
            m_service.download(transfer.downloadUrl + QStringLiteral("/0"), &status);
        QCOMPARE(status, 200);
        QCOMPARE(sha256(downloaded), sha256Of(item.fileURL.toLocalFile()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start());
    }

    void shortCutsAreWaitedOut_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::newRow("2 s") << 2;
        QTest::newRow("30 s") << 30;
    }

    void shortCutsAreWaitedOut()
    {
        QFETCH(int, seconds);
        cutAndReturn(std::chrono::seconds(seconds));
    }

    void longCutIsWaitedOut() { cutAndReturn(std::chrono::minutes(5)); }

    // Cancel ends a job that waits for the network.
    void cancelWhileWaiting()
    {
        const Watchdog watchdog(std::chrono::seconds(120));
        m_service.reset();
        soak::FaultProxy proxy(quint16(m_service.baseUrl().port()), [] { return soak::FaultPlan{}; });
        QVERIFY(proxy.listen());
        APIClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port())));
        ChunkUploader uploader(client);
        const PreparedUploadItem item =
            writeUploadItem(m_dir.filePath(QStringLiteral("cancel.bin")), 25 * MiB);
        bool cutMade = false;
        const auto onProgress = [&](const UploadProgressSnapshot& snapshot) {
            if (!cutMade && snapshot.bytesUploaded > 0)
                cutMade = proxy.setCutOff(true);
            // Called from within the job's own progress callback, and again should another waiting
            // snapshot come before the job ends.
            if (snapshot.phase.kind() == UploadPhase::Kind::WaitingForNetwork)
                uploader.cancel();
        };
        const JobOutcome outcome = blockOn(runJob(&uploader, {item}, sessionId, onProgress));
        QVERIFY(cutMade);
        // The service stayed out of reach: only the cancel could end the wait.
        QVERIFY(outcome.failure<Cancelled>());
    }
};

QTEST_GUILESS_MAIN(TestNetworkCut)
#include "tst_networkcut.moc"
