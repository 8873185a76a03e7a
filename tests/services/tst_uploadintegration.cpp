/*
 * Runs upload jobs through ChunkUploader against a local service and judges them by the job's
 * outcome, the service's request log and the progress snapshots. Before each test init resets the
 * service and builds a new client and uploader; a test then arms its faults, if it has some,
 * before the job starts. chunkCalls turns the log into ChunkCall values that can be compared whole
 * with an expected list. Where a test runs two jobs, it notes the log's length and clears the
 * snapshots in between, so that the second job is judged alone.
 */
#include "coroutest.h"
#include "localservice.h"
#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkprotocol.h"
#include "services/chunkuploader.h"
#include "sha256.h"
#include "uploadjob.h"
#include "watchdog.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;
// Shared by all jobs here. The tests that run a job twice need the same id both times, because the
// second job asks the service what it already holds for it.
const QString sessionId = QStringLiteral("mac_00112233AABBCCDD");

// One request to the chunk endpoint as the service logged it.
struct ChunkCall
{
    QString action;
    // Stays -1 for requests that carry no chunk index, such as check and assemble, so that they
    // differ from chunk 0.
    qint64 chunkIndex = -1;
    int status = 0;
    qint64 fileBytes = -1; // size of the file part of a chunk request

    // Compares all four fields, so an expected list has to spell out -1 where a request has no
    // index or no file part.
    friend bool operator==(const ChunkCall&, const ChunkCall&) = default;
};

} // namespace

class TestUploadIntegration : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_dir;
    std::unique_ptr<APIClient> m_client;
    // Built on a reference to *m_client, so it must go before the client does. The declaration
    // order gives that too, as members are destroyed in reverse.
    std::unique_ptr<ChunkUploader> m_uploader;
    std::unique_ptr<Watchdog> m_watchdog;
    // Filled by recorder() in the order the callbacks come. Jobs of one test add to the same list
    // unless the test clears it between them.
    QList<UploadProgressSnapshot> m_snapshots;

    PreparedUploadItem writeItem(const QString& name, qint64 size)
    {
        return writeUploadItem(m_dir.filePath(name), size);
    }

    ChunkUploader::ProgressCallback recorder()
    {
        return [this](const UploadProgressSnapshot& snapshot) { m_snapshots.append(snapshot); };
    }

    // Blocks until the job has ended. A failed job comes back as an outcome with its error set, so
    // callers check outcome.error or failure<T>() instead of catching.
    JobOutcome run(const QList<PreparedUploadItem>& items)
    {
        return blockOn(runJob(m_uploader.get(), items, sessionId, recorder()));
    }

    // The chunk endpoint's calls the service logged, from the `from`-th request on. A request whose
    // connection was dropped is logged without its fields: it shows as action "dropped".
    QList<ChunkCall> chunkCalls(qsizetype from = 0)
    {
        QList<ChunkCall> calls;
        const QJsonArray requests = m_service.requests();
        // `from` counts requests of all kinds, not just chunk calls, so it has to be taken from
        // m_service.requests().size() before the job of interest starts.
        for (qsizetype i = from; i < requests.size(); ++i) {
            const QJsonObject request = requests[i].toObject();
            if (request[u"path"].toString() != QLatin1String(chunkprotocol::endpointPath))
                continue;
            const QJsonObject fields = request[u"fields"].toObject();
            // toString returns its argument when the action is absent, which is how a request
            // without fields gets its name. A missing status becomes 0 in the same way.
            ChunkCall call{fields[u"action"].toString(QStringLiteral("dropped")), -1,
                           request[u"status"].toInt(), -1};
            // Form fields are logged as text, so the index is parsed from a string. Without the
            // contains check a missing index would parse as 0 and look like the first chunk.
            if (fields.contains(u"chunk_index"))
                call.chunkIndex = fields[u"chunk_index"].toString().toLongLong();
            if (fields[u"file"].isObject())
                call.fileBytes = fields[u"file"][u"size"].toInteger(-1);
            calls.append(call);
        }
        return calls;
    }

    qsizetype countCalls(const QString& action)
    {
        // Reads the log anew on each call, so two counts taken while a job is running may describe
        // different moments.
        const QList<ChunkCall> calls = chunkCalls();
        return std::count_if(calls.cbegin(), calls.cend(),
                             [&](const ChunkCall& call) { return call.action == action; });
    }

    // Starts a job, waits until the service has logged `uploads` chunk requests, then calls `act`.
    QCoro::Task<JobOutcome> runUntilUploads(QList<PreparedUploadItem> items, qsizetype uploads,
                                            std::function<void()> act)
    {
        // A QCoro task starts running when it is called, not when it is awaited, so the upload is
        // already under way while the loop below polls. The items and the action are taken by
        // value because this coroutine outlives the caller's temporaries across its suspensions.
        QCoro::Task<JobOutcome> job = runJob(m_uploader.get(), items, sessionId, recorder());
        while (countCalls(QStringLiteral("upload")) < uploads) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(20);
            // Awaiting the timer hands control back to the event loop, which the job's own
            // requests need. A plain sleep here would stop the uploads the loop is waiting for.
            co_await tick;
        }
        // Called with the job still unfinished on this side; its outcome is collected only
        // afterwards.
        act();
        co_return co_await std::move(job);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start());
    }

    void init()
    {
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(90));
        // The tests count from the start of the log, so it must not hold requests of the test
        // before. This also runs before each data row, not just each test function.
        m_service.reset();
        m_snapshots.clear();
        m_client = std::make_unique<APIClient>(m_service.baseUrl());
        m_uploader = std::make_unique<ChunkUploader>(*m_client);
    }

    void cleanup()
    {
        // The uploader refers to the client and is therefore destroyed first.
        m_uploader.reset();
        m_client.reset();
        m_watchdog.reset();
    }

    // 25 MiB in three chunks reach the service intact, and the progress never claims too much.
    void uploadedFileDownloadsIntact()
    {
        // The quotes and the space in the name must survive the upload request, since the result
        // and the snapshots are compared with the original name.
        const PreparedUploadItem item = writeItem(QStringLiteral("movie \"cut\".bin"), 25 * MiB);
        const JobOutcome outcome = run({item});
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.results[0].originalName, item.originalName);
        QCOMPARE(outcome.results[0].fileSize, item.fileSize);

        QList<ChunkCall> calls = chunkCalls();
        // One check, three chunks and one assemble. The check has to come first and the assemble
        // last; only the chunks between them may change places.
        QCOMPARE(calls.size(), 5);
        QCOMPARE(calls.first().action, u"check");
        QCOMPARE(calls.last().action, u"assemble");
        QList<ChunkCall> chunks = calls.mid(1, 3);
        // Chunks are sent side by side and can be logged in any order, so they are put in index
        // order before the comparison.
        std::sort(chunks.begin(), chunks.end(),
                  [](const auto& a, const auto& b) { return a.chunkIndex < b.chunkIndex; });
        // Chunks are 10 MiB and the last takes what is left: 25 = 10 + 10 + 5.
        const QList<ChunkCall> expected = {{QStringLiteral("upload"), 0, 200, 10 * MiB},
                                           {QStringLiteral("upload"), 1, 200, 10 * MiB},
                                           {QStringLiteral("upload"), 2, 200, 5 * MiB}};
        QCOMPARE(chunks, expected);

        const QString token = m_service.signIn(QStringLiteral("uploader@example.com"));
        QVERIFY(!token.isEmpty());
        const Transfer transfer = blockOn(
            m_client->createDesktopTransfer(token, sessionId, outcome.results, std::nullopt, 7, false));
        QFile source(item.fileURL.toLocalFile());
        QVERIFY(source.open(QIODevice::ReadOnly));
        int status = 0;
        const QByteArray downloaded =
            m_service.download(transfer.downloadUrl + QStringLiteral("/0"), &status);
        QCOMPARE(status, 200);
        // Chunks of the right sizes could still be joined in the wrong order; comparing the
        // content shows that.
        QCOMPARE(sha256(downloaded), sha256(source.readAll()));

        // Progress: from nothing to everything, never backwards, never 1 before the job is done.
        QVERIFY(m_snapshots.size() >= 5);
        QCOMPARE(m_snapshots.first().phase, UploadPhase::uploading());
        QCOMPARE(m_snapshots.first().bytesUploaded, 0);
        QCOMPARE(m_snapshots.last().phase, UploadPhase::assembling());
        QCOMPARE(m_snapshots.last().bytesUploaded, 25 * MiB);
        // All 25 MiB are sent, yet the fraction is held at 0.99 because the file still has to be
        // assembled. A bar at 1 would promise a finished job.
        QCOMPARE(m_snapshots.last().fractionCompleted, 0.99);
        QCOMPARE(m_snapshots.last().speedBytesPerSecond, 0.0);
        for (qsizetype i = 0; i < m_snapshots.size(); ++i) {
            const UploadProgressSnapshot& snapshot = m_snapshots[i];
            QCOMPARE(snapshot.totalBytes, 25 * MiB);
            QCOMPARE(snapshot.currentFileName, item.originalName);
            QCOMPARE(snapshot.totalFiles, 1);
            QVERIFY(snapshot.fractionCompleted <= 0.99);
            // Equal values are allowed: a snapshot may report a new phase without new bytes.
            if (i > 0)
                QVERIFY(snapshot.bytesUploaded >= m_snapshots[i - 1].bytesUploaded);
        }
    }

    // An interrupted upload resumes: the second job counts what the service holds and sends only the rest.
    void interruptedUploadResumes()
    {
        // Shortens the pause between the sends of a failing chunk, so the three attempts take
        // little time.
        m_uploader->setRetryDelay(10ms);
        // Both jobs use this one item. The fingerprint is computed from name, size and date, so
        // writing the file again for the second job could make it a different file to the service.
        const PreparedUploadItem item = writeItem(QStringLiteral("resume.bin"), 25 * MiB);
        // The failures come late enough for chunks 0 and 1 to be stored first.
        QVERIFY(m_service.addFault({{"path", "/api/upload_chunk.php"},
                                    {"action", "upload"},
                                    {"chunk_index", 2},
                                    {"count", 3},
                                    {"delay_ms", 500},
                                    {"status", 500}}));
        // The fault's count of 3 matches the three sends a chunk gets. This job uses it up, and
        // the second one meets no fault.
        const JobOutcome interrupted = run({item});
        QVERIFY(interrupted.failure<APIError>());
        QCOMPARE(countCalls(QStringLiteral("assemble")), 0);

        // Marks where the second job's requests will begin in the log.
        const qsizetype logged = m_service.requests().size();
        m_snapshots.clear();
        const JobOutcome resumed = run({item});
        QVERIFY(!resumed.error);
        const QList<ChunkCall> calls = chunkCalls(logged);
        // Chunks 0 and 1 are absent: only the last 5 MiB go over the wire again.
        const QList<ChunkCall> expected = {{QStringLiteral("check"), -1, 200, -1},
                                           {QStringLiteral("upload"), 2, 200, 5 * MiB},
                                           {QStringLiteral("assemble"), -1, 200, -1}};
        QCOMPARE(calls, expected);
        const UploadProgressSnapshot first = m_snapshots.first();
        // Two stored chunks of 10 MiB make 20971520 bytes, and 20 of 25 MiB is 0.8. The speed is
        // still 0 because this job has sent none of those bytes itself.
        QCOMPARE(first.bytesUploaded, 20971520);
        QCOMPARE(first.fractionCompleted, 0.8);
        QCOMPARE(first.speedBytesPerSecond, 0.0);
    }

    // Every chunk is on the service (the assemble request failed last time): straight to assemble.
    void fileAlreadyOnTheServiceIsAssembledAtOnce()
    {
        // 13 MiB makes two chunks, 10 and 3 MiB; the first job stores both before its assemble
        // request is refused.
        const PreparedUploadItem item = writeItem(QStringLiteral("twice.bin"), 13 * MiB);
        QVERIFY(
            m_service.addFault({{"path", "/api/upload_chunk.php"}, {"action", "assemble"}, {"status", 500}}));
        QVERIFY(run({item}).failure<APIError>());
        const qsizetype logged = m_service.requests().size();
        m_snapshots.clear();
        const JobOutcome again = run({item});
        QVERIFY(!again.error);
        // No upload entry at all: after the check the job goes straight on.
        const QList<ChunkCall> expected = {{QStringLiteral("check"), -1, 200, -1},
                                           {QStringLiteral("assemble"), -1, 200, -1}};
        QCOMPARE(chunkCalls(logged), expected);
        // The first snapshot already counts the whole file, though this job sends no chunk.
        QCOMPARE(m_snapshots.first().bytesUploaded, 13 * MiB);
    }

    // The service's refusal reaches the user in its own words, not as a transport failure.
    void assembleRefusalKeepsTheServiceMessage()
    {
        // The service has no chunks of this name, and the call below bypasses the uploader, so
        // assembling 10 bytes as one chunk has to be refused.
        const QString fingerprint = chunkprotocol::computeFingerprint(QStringLiteral("never-sent.bin"), 10,
                                                                      QDateTime::currentDateTime());
        // Kept outside the try block so that a call that wrongly succeeds leaves it empty and
        // fails the check below.
        std::optional<APIError> refusal;
        try {
            blockOn(m_client->assembleChunks(sessionId, chunkprotocol::makeFileId(0),
                                             QStringLiteral("never-sent.bin"), 10, 1, fingerprint));
        } catch (const APIError& error) {
            refusal = error;
        }
        QVERIFY(refusal);
        QCOMPARE(refusal->kind(), APIError::Kind::serverError);
        QCOMPARE(refusal->statusCode(), 400);
        // The 0 is the index of the missing chunk, not a count.
        QCOMPARE(refusal->errorDescription(), u"Cannot assemble: missing chunks 0.");
    }

    // Faults of single chunk requests: retried up to three sends; the third failure ends the job with its
    // own error, before any assemble request and before the next file.
    void chunkFaults_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>(
            "sends"); // of the first file's chunk, dropped connections included; 0: not checked
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("errorKind");   // an APIError::Kind when the job fails
        QTest::addColumn<QString>("message"); // checked when not empty

        const QJsonObject upload{{"path", "/api/upload_chunk.php"}, {"action", "upload"}};
        auto with = [&](std::initializer_list<QPair<QString, QJsonValue>> members) {
            // Works on a copy, so what one row adds does not leak into the next.
            QJsonObject fault = upload;
            for (const auto& [key, value] : members)
                fault.insert(key, value);
            return fault;
        };
        // Kinds pass through the table as int, and chunkFaults converts the actual kind the same
        // way before comparing.
        const int server = int(APIError::Kind::serverError);
        // Two refusals and one accepted send make 3, the most a chunk gets; one more failure would
        // end the job.
        QTest::newRow("500 twice, then accepted")
            << with({{"status", 500}, {"count", 2}}) << 3 << true << 0 << QString();
        // The body is not JSON, so the message is built from the HTTP status instead of showing
        // the markup.
        QTest::newRow("500 three times")
            << with({{"status", 500}, {"count", 3}, {"body", "<h1>Oops</h1>"}}) << 3 << false << server
            << QStringLiteral("Internal Server Error (HTTP 500)");
        // The text under "error" in a JSON body replaces the status text; the next row has the
        // same for "message".
        QTest::newRow("413 with an envelope")
            << with({{"status", 413}, {"count", 3}, {"body", "{\"error\": \"Too large\"}"}}) << 3 << false
            << server << QStringLiteral("Too large");
        QTest::newRow("503 with a message")
            << with({{"status", 503}, {"count", 3}, {"body", "{\"message\": \"Down for maintenance\"}"}}) << 3
            << false << server << QStringLiteral("Down for maintenance");
        // Qt itself sends again once over a fresh connection, so the exact count is Qt's.
        QTest::newRow("connection always dropped") << with({{"close_after_bytes", 1000}, {"count", 100}}) << 0
                                                   << false << int(APIError::Kind::networkError) << QString();
    }

    void chunkFaults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, sends);
        QFETCH(bool, succeeds);
        QFETCH(int, errorKind);
        QFETCH(QString, message);
        m_uploader->setRetryDelay(10ms);
        QVERIFY(m_service.addFault(fault));
        // Both files fit in one chunk, so each needs one accepted upload. The second file shows
        // whether the job goes on after the first.
        const QList<PreparedUploadItem> items = {writeItem(QStringLiteral("one.txt"), 1000),
                                                 writeItem(QStringLiteral("two.txt"), 2000)};
        const JobOutcome outcome = run(items);

        // One reading of the log: a dropped request counts as "dropped" until the service has noted its
        // fields, then as "upload", so two readings could miss it.
        const QList<ChunkCall> calls = chunkCalls();
        // On success the second file's single upload is in the count too and is taken off: with
        // two 500s the log holds 4 uploads, and 4 - 1 = 3 belong to the first file. On failure the
        // second file is never reached, so nothing is subtracted.
        const qsizetype firstFileSends =
            std::count_if(
                calls.cbegin(), calls.cend(),
                [](const ChunkCall& call) { return call.action == u"upload" || call.action == u"dropped"; }) -
            (succeeds ? 1 : 0);
        if (sends > 0)
            QCOMPARE(firstFileSends, sends);
        if (succeeds) {
            QVERIFY(!outcome.error);
            QCOMPARE(outcome.results.size(), 2);
            return;
        }
        const std::optional<APIError> error = outcome.failure<APIError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), errorKind);
        // A lower bound instead of an exact number, because it also covers the dropped
        // connections, where Qt may add sends of its own.
        QVERIFY(firstFileSends >= ChunkUploader::maxAttempts);
        if (!message.isEmpty())
            QCOMPARE(error->errorDescription(), message);
        // A second check would mean that the job had begun the next file after the failure.
        QCOMPARE(countCalls(QStringLiteral("check")), 1);
        QCOMPARE(countCalls(QStringLiteral("assemble")), 0);
    }

    // The file shrank, or vanished, after it was prepared: the chunk fails instead of sending short data.
    void unreadableChunkFails_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("message");
        QTest::newRow("shrunk") << false
                                << QStringLiteral(
                                       "The file \u201cshrinks.bin\u201d changed during the upload.");
        // Here the expected text is the system's own for a missing file, while the shrunk file
        // gets a message that names it.
        QTest::newRow("removed") << true << QStringLiteral("No such file or directory");
    }

    void unreadableChunkFails()
    {
        QFETCH(bool, remove);
        QFETCH(QString, message);
        m_uploader->setRetryDelay(10ms);
        const PreparedUploadItem item = writeItem(QStringLiteral("shrinks.bin"), 12 * MiB);
        QFile file(item.fileURL.toLocalFile());
        // The item keeps the 12 MiB it was prepared with. Cut to 5 MiB, the file ends inside chunk
        // 0, and chunk 1, which starts at 10 MiB, lies wholly past the end, so neither can be read
        // in full.
        QVERIFY(remove ? file.remove() : file.resize(5 * MiB));

        const JobOutcome outcome = run({item});
        const std::optional<ChunkReadError> error = outcome.failure<ChunkReadError>();
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), message);
        // The check still goes out, but no upload request follows: the read fails before a chunk
        // is sent.
        const QList<ChunkCall> expected = {{QStringLiteral("check"), -1, 200, -1}};
        QCOMPARE(chunkCalls(), expected);
    }

    // cancel() while three chunk requests are in flight: all stop, none is retried, nothing is assembled.
    void cancelWithThreeInFlight_data()
    {
        QTest::addColumn<bool>("fromOtherThread");
        QTest::newRow("same thread") << false;
        QTest::newRow("other thread") << true;
    }

    void cancelWithThreeInFlight()
    {
        QFETCH(bool, fromOtherThread);
        // The stalled requests never finish by themselves, and 25 MiB gives exactly three chunks,
        // so the job can end only through the cancellation.
        QVERIFY(m_service.addFault(
            {{"path", "/api/upload_chunk.php"}, {"action", "upload"}, {"count", 3}, {"stall", true}}));
        const PreparedUploadItem item = writeItem(QStringLiteral("stalls.bin"), 25 * MiB);
        ChunkUploader* uploader = m_uploader.get();
        QElapsedTimer sinceCancel;
        const JobOutcome outcome = blockOn(runUntilUploads({item}, 3, [&] {
            // Started right before cancel(), so the time spent reaching three uploads is not
            // measured.
            sinceCancel.start();
            if (fromOtherThread)
                std::thread([uploader] { uploader->cancel(); }).join();
            else
                uploader->cancel();
        }));
        QVERIFY(outcome.failure<Cancelled>());
        QVERIFY2(sinceCancel.elapsed() < 2000, "the cancellation waited for something");
        // Keeps the event loop running a while longer, so that a late retry or assemble request
        // would still reach the log before it is counted.
        QTest::qWait(300);
        QCOMPARE(countCalls(QStringLiteral("upload")), 3);
        QCOMPARE(countCalls(QStringLiteral("assemble")), 0);
    }
};

// Timers and network requests need an event loop but no display, so the test runs on a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestUploadIntegration)
#include "tst_uploadintegration.moc"
