/*
 * Checks the rules that cut a file into chunks, name and fingerprint it, and turn the service's
 * replies into results or errors. The first tests call the chunkprotocol functions and the probe
 * decoder directly with tables of input and expected output. The later ones run an APIClient
 * against a ScriptedHttpServer on the same machine: replies are queued before the calls that
 * consume them, blockOn waits for the coroutine, and then the result, the recorded requests or the
 * APIError are compared. The probe reply below serves both halves, so an edit to it affects the
 * decoding tests as well as the request test.
 */
#include "coroutest.h"
#include "scriptedhttpserver.h"
#include "services/apiclient.h"
#include "services/chunkprotocol.h"
#include "watchdog.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace corvex;
using namespace corvex::test;

namespace {

// The strictness rows replace pieces of this text literally, spaces included, so its spelling
// matters as much as its values. The null "extra" is a key the decoder has no field for: decoding
// must ignore it. It also stands last, so that cutting out "is_complete" with its comma still
// leaves valid JSON.
const QByteArray probeBody =
    "{\"success\": true, \"resumable\": true, \"existing_chunks\": [0, 2], \"existing_count\": 2,"
    " \"uploaded_bytes\": 20971520, \"total_chunks\": 3, \"progress_percent\": 66.7,"
    " \"is_complete\": false, \"extra\": null}";

// The boundary is taken from the request itself, so a test can rebuild the expected body without
// knowing beforehand which one the client picked. The result is empty when the header does not
// start with exactly this prefix.
QByteArray boundaryOf(const RecordedRequest& request)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

// Turns a thrown APIError into a value, so that a test can inspect its kind and text after
// blockOn. The task's own result is dropped. Exceptions of other types are not caught here and
// pass on to whoever awaits this coroutine.
template <typename T> QCoro::Task<std::optional<APIError>> failureOf(QCoro::Task<T> task)
{
    try {
        // A QCoro task can only be moved. Held by value as the parameter, it lives in this
        // coroutine's frame until the await is done.
        co_await std::move(task);
    } catch (const APIError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

} // namespace

// The tests share no members: those that talk to a server build their own watchdog, server and
// client, so no queued reply or recorded request carries over from one test to the next.
class TestChunkProtocol : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("chunks");
        QTest::addColumn<qint64>("lastChunkLength");

        QTest::newRow("empty") << qint64(0) << qint64(1) << qint64(0);
        // A size below zero is treated like an empty file: one chunk of length 0, so there is
        // still a chunk to send.
        QTest::newRow("negative") << qint64(-4) << qint64(1) << qint64(0);
        QTest::newRow("one byte") << qint64(1) << qint64(1) << qint64(1);
        QTest::newRow("exactly one chunk") << qint64(10485760) << qint64(1) << qint64(10485760);
        QTest::newRow("one byte more") << qint64(10485761) << qint64(2) << qint64(1);
        // 26214400 is two and a half chunks of 10485760: it rounds up to 3, and the last holds
        // 26214400 - 2 * 10485760 = 5242880 bytes.
        QTest::newRow("25 MiB") << qint64(26214400) << qint64(3) << qint64(5242880);
        // One more than 32 bits can hold, so arithmetic narrowed to 32 bits would show here. 409
        // full chunks cover 4288675840 bytes, which leaves 6291456 for the 410th.
        QTest::newRow("4 GiB") << qint64(4294967296) << qint64(410) << qint64(6291456);
    }

    void geometry()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, chunks);
        QFETCH(qint64, lastChunkLength);
        QCOMPARE(chunkprotocol::totalChunks(fileSize), chunks);
        QCOMPARE(chunkprotocol::chunkLength(fileSize, chunks - 1), lastChunkLength);
        // Chunk indexes start at 0, so `chunks` is the first one past the end: its length must be
        // 0, not negative.
        QCOMPARE(chunkprotocol::chunkLength(fileSize, chunks), qint64(0));
        // With a single chunk there is none before the last, and the index would be -1. Otherwise
        // the last but one must be full, which together with the last length pins down where the
        // file is cut.
        if (chunks > 1)
            QCOMPARE(chunkprotocol::chunkLength(fileSize, chunks - 2), chunkprotocol::chunkSize);
    }

    void fingerprint_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("expected");

        // Digests computed independently (Python's hashlib) over the text name|size|milliseconds.
        QTest::newRow("plain") << QStringLiteral("a.txt") << qint64(5) << qint64(1001)
                               << QStringLiteral("836d42c1b7673d9391baec985802faf6");
        // A negative time goes into the text with its sign, as in a.txt|5|-1500. Like 1001 above,
        // it is no whole second, so rounding to seconds would change the digest.
        QTest::newRow("before 1970") << QStringLiteral("a.txt") << qint64(5) << qint64(-1500)
                                     << QStringLiteral("90451e62d3c107dd4e0d2f0410ab8e07");
        QTest::newRow("UTF-8 name") << QStringLiteral("Grüße 📁.zip") << qint64(10485761)
                                    << qint64(1741083630123)
                                    << QStringLiteral("8254cf83576e859469ba92d19197c80a");
    }

    void fingerprint()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(qint64, msecs);
        QFETCH(QString, expected);
        // The zone of the date must not matter: the instant is what counts.
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(3600 * 5));
        QCOMPARE(chunkprotocol::computeFingerprint(name, size, date), expected);
    }

    // The id is the file's index between "f" and "_", then eight uppercase hexadecimal digits.
    // Asking twice for the same index must give different digits, so the index alone does not
    // determine the id.
    void fileIdIsFreshForEachFile()
    {
        const QRegularExpression shape(QStringLiteral("^f12_[0-9A-F]{8}$"));
        const QString first = chunkprotocol::makeFileId(12);
        QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
        QVERIFY(chunkprotocol::makeFileId(12) != first);
        QVERIFY(chunkprotocol::makeFileId(0).startsWith(u"f0_"));
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");

        QTest::newRow("plain") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\".txt") << QStringLiteral("say _hi_.txt");
        QTest::newRow("backslash") << QStringLiteral("a\\b.txt") << QStringLiteral("a_b.txt");
        // Each character is replaced on its own, so a carriage return with a line feed becomes two
        // underscores and the name keeps its length.
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb\n.txt") << QStringLiteral("a__b_.txt");
        QTest::newRow("other text kept")
            << QStringLiteral("Grüße; 'x' | 📁.zip") << QStringLiteral("Grüße; 'x' | 📁.zip");
    }

    void safeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(chunkprotocol::safeFileName(name), safe);
    }

    void chunkURLAppendsTheEndpoint_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("scheme and host") << QStringLiteral("https://files.example")
                                         << QStringLiteral("https://files.example/api/upload_chunk.php");
        QTest::newRow("with port") << QStringLiteral("http://127.0.0.1:8765")
                                   << QStringLiteral("http://127.0.0.1:8765/api/upload_chunk.php");
        QTest::newRow("trailing slash") << QStringLiteral("https://files.example/")
                                        << QStringLiteral("https://files.example/api/upload_chunk.php");
    }

    void chunkURLAppendsTheEndpoint()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(chunkprotocol::chunkURL(QUrl(base)).toString(), expected);
    }

    void statusError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        QTest::newRow("error member")
            << 413 << QByteArray("{\"error\": \"Too large\"}") << QStringLiteral("Too large");
        QTest::newRow("message member")
            << 500 << QByteArray("{\"message\": \"Disk full\"}") << QStringLiteral("Disk full");
        QTest::newRow("error wins") << 400 << QByteArray("{\"error\": \"E\", \"message\": \"M\"}")
                                    << QStringLiteral("E");
        // An "error" member that is there but empty still hides "message": the text falls back to
        // the bare status instead of "M".
        QTest::newRow("empty error") << 400 << QByteArray("{\"error\": \"\", \"message\": \"M\"}")
                                     << QStringLiteral("HTTP 400");
        QTest::newRow("empty body") << 500 << QByteArray() << QStringLiteral("HTTP 500");
        // The body is not JSON, and its markup must not reach the user: the message is a readable
        // phrase with the status.
        QTest::newRow("html") << 502 << QByteArray("<html>bad gateway</html>")
                              << QStringLiteral("Bad Gateway (HTTP 502)");
        QTest::newRow("wrong type") << 500 << QByteArray("{\"error\": 5}") << QStringLiteral("HTTP 500");
        // Here a 401 stays a serverError with the service's own text. It is the client's probe
        // call that reports it as unauthorized, as probeFailuresAreTheClientsOwn checks.
        QTest::newRow("401 is nothing special")
            << 401 << QByteArray("{\"error\": \"No\"}") << QStringLiteral("No");
    }

    void statusError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(chunkprotocol::statusError(status, body), APIError::serverError(status, message));
    }

    void probeDecodes()
    {
        const ChunkProbeResponse probe = ChunkProbeResponse::fromJson(json::parseObject(probeBody));
        QCOMPARE(probe.success, true);
        QCOMPARE(probe.resumable, true);
        QCOMPARE(probe.existingChunks, (QList<qint64>{0, 2}));
        QCOMPARE(probe.existingCount, 2);
        QCOMPARE(probe.uploadedBytes, 20971520);
        QCOMPARE(probe.totalChunks, 3);
        // QCOMPARE compares doubles with a small relative tolerance, so 66.7 needs no exact binary
        // match.
        QCOMPARE(probe.progressPercent, 66.7);
        QCOMPARE(probe.isComplete, false);
    }

    void probeIsStrict_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");

        QTest::newRow("missing key") << QByteArray("\"is_complete\": false,") << QByteArray("");
        QTest::newRow("null") << QByteArray("\"uploaded_bytes\": 20971520")
                              << QByteArray("\"uploaded_bytes\": null");
        QTest::newRow("bytes as text") << QByteArray("20971520") << QByteArray("\"20971520\"");
        QTest::newRow("chunk as text") << QByteArray("[0, 2]") << QByteArray("[0, \"2\"]");
        QTest::newRow("fractional chunk") << QByteArray("[0, 2]") << QByteArray("[0, 2.5]");
        QTest::newRow("percent as text") << QByteArray("66.7") << QByteArray("\"66.7\"");
        QTest::newRow("bool as number")
            << QByteArray("\"resumable\": true") << QByteArray("\"resumable\": 1");
    }

    void probeIsStrict()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QByteArray body = probeBody;
        // Catches a row whose text no longer occurs in probeBody. Without this, the unchanged body
        // would decode and the test would fail for a misleading reason.
        QVERIFY(body.contains(from));
        body.replace(from, to);
        // Parsing is inside the checked expression too, so a DecodingError from broken JSON would
        // also pass. New rows should keep the body valid JSON, so that it is the field check that
        // throws.
        QVERIFY_THROWS_EXCEPTION(DecodingError, ChunkProbeResponse::fromJson(json::parseObject(body)));
    }

    // The probe and the assemble request are form calls with their fields in a fixed order.
    void probeAndAssembleSendTheirFields()
    {
        // Ends the test if a call never returns, since blockOn would otherwise wait on. Declared
        // first, it is destroyed last and so also covers the teardown of client and server.
        Watchdog watchdog(std::chrono::seconds(30));
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        APIClient client(server.baseUrl());

        server.enqueue(ScriptedReply::json(200, probeBody));
        // The quotes in the name are deliberate: the form field must carry them unchanged, unlike
        // safeFileName, which would give a _b_.txt.
        const ChunkProbeResponse probe =
            blockOn(client.checkChunks(QStringLiteral("a \"b\".txt"), 26214400, 3, QStringLiteral("fp")));
        QCOMPARE(probe.existingChunks, (QList<qint64>{0, 2}));

        server.enqueue(
            ScriptedReply::json(200, "{\"file_id\": \"f0_1\", \"original_name\": \"a.txt\", \"stored_name\":"
                                     " \"s.txt\", \"file_size\": 5, \"mime_type\": \"text/plain\"}"));
        // The size passed here, 5, equals the reply's file_size. With another value the call would
        // fail, as assembledSizeMustBeTheFiles shows.
        const UploadedFileResult result =
            blockOn(client.assembleChunks(QStringLiteral("mac_1"), QStringLiteral("f0_1"),
                                          QStringLiteral("a.txt"), 5, 1, QStringLiteral("fp")));
        QCOMPARE(result.storedName, u"s.txt");

        QCOMPARE(server.requests().size(), 2);
        const APIClient::FormFields probeFields = {{"action", "check"},
                                                   {"file_name", "a \"b\".txt"},
                                                   {"file_size", "26214400"},
                                                   {"total_chunks", "3"},
                                                   {"file_fingerprint", "fp"}};
        const APIClient::FormFields assembleFields = {{"action", "assemble"},    {"session_id", "mac_1"},
                                                      {"file_id", "f0_1"},       {"file_name", "a.txt"},
                                                      {"file_size", "5"},        {"total_chunks", "1"},
                                                      {"file_fingerprint", "fp"}};
        const QList<APIClient::FormFields> expected = {probeFields, assembleFields};
        for (int i = 0; i < 2; ++i) {
            const RecordedRequest& request = server.requests()[i];
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, QByteArray("/api/upload_chunk.php"));
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(!request.hasHeader("X-Corvex-Token"));
            // The whole body is compared byte for byte, so a field added, dropped or moved in the
            // client fails here even if a service would accept it.
            QCOMPARE(request.body, APIClient::multipartBody(expected[i], boundaryOf(request)));
        }
    }

    // The reply names the size of the file the service assembled: another size than the file's is a failure.
    void assembledSizeMustBeTheFiles()
    {
        Watchdog watchdog(std::chrono::seconds(30));
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        APIClient client(server.baseUrl());
        server.enqueue(ScriptedReply::json(
            200, "{\"file_id\": \"f0_1\", \"original_name\": \"big.bin\", \"stored_name\": \"s.bin\","
                 " \"file_size\": 1, \"mime_type\": \"application/octet-stream\"}"));
        // The reply is a well-formed 200, so neither the status nor the decoding can cause the
        // failure: only the stored size, 1 against 26214400, does.
        const std::optional<APIError> error = blockOn(
            failureOf(client.assembleChunks(QStringLiteral("mac_1"), QStringLiteral("f0_1"),
                                            QStringLiteral("big.bin"), 26214400, 3, QStringLiteral("fp"))));
        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::serverError);
        QCOMPARE(error->errorDescription(),
                 u"The service stored \u201cbig.bin\u201d with a size of 1 instead of 26214400 bytes.");
    }

    void probeFailuresAreTheClientsOwn()
    {
        Watchdog watchdog(std::chrono::seconds(30));
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        APIClient client(server.baseUrl());

        server.enqueue(ScriptedReply::json(401, "{\"error\": \"expired\"}"));
        // Valid JSON with the other required keys missing: the decoder's DecodingError must reach
        // the caller as an APIError of kind decodingError.
        server.enqueue(ScriptedReply::json(200, "{\"success\": true}"));
        // Builds a new call each time, as a task can be awaited only once here. The first call
        // gets the 401, the second the incomplete 200, in the order they were queued.
        const auto probe = [&] {
            return failureOf(client.checkChunks(QStringLiteral("a"), 1, 1, QStringLiteral("fp")));
        };
        std::optional<APIError> failure = blockOn(probe());
        QVERIFY(failure);
        QCOMPARE(failure->kind(), APIError::Kind::unauthorized);
        failure = blockOn(probe());
        QVERIFY(failure);
        QCOMPARE(failure->kind(), APIError::Kind::decodingError);
    }
};

// Runs the tests under a QCoreApplication: the server and client get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestChunkProtocol)
#include "tst_chunkprotocol.moc"
