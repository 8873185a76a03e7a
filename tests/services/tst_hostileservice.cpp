/*
 * Uploads a 5000-byte file once per data row to a local server that answers from a script, and
 * checks that the job ends in an APIError with the row's message. The replies are queued in
 * request order: the probe for held chunks, the chunk itself, the assemble request. The server's
 * record of requests is then counted, HEAD requests apart from the rest, so a retry too many or a
 * step left out fails the row as well.
 */
#include "coroutest.h"
#include "scriptedhttpserver.h"
#include "services/apiclient.h"
#include "services/chunkuploader.h"
#include "uploadjob.h"
#include "watchdog.h"

#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace corvex::test;

Q_DECLARE_METATYPE(corvex::test::ScriptedReply)

namespace {

constexpr qint64 fileSize = 5000;

// No chunk is held and nothing is complete, so the job has to send its single chunk and ask for
// the assembly.
const QByteArray probeBody =
    "{\"success\": true, \"resumable\": false, \"existing_chunks\": [], \"existing_count\": 0,"
    " \"uploaded_bytes\": 0, \"total_chunks\": 1, \"progress_percent\": 0, \"is_complete\": false}";

QByteArray assembledBody(qint64 size)
{
    return "{\"file_id\": \"f0_1\", \"original_name\": \"report.bin\", \"stored_name\": \"s.bin\","
           " \"file_size\": " +
           QByteArray::number(size) + ", \"mime_type\": \"application/octet-stream\"}";
}

} // namespace

// A service that answers wrongly, slowly or through a proxy's error page ends the upload job with a
// failure that says what went wrong; nothing of it passes for a success.
class TestHostileService : public QObject
{
    Q_OBJECT

private slots:
    void hostileRepliesFailTheJob_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies"); // in the order the requests come
        QTest::addColumn<QString>("message");
        // A stall may be a lost network: the service is looked for once, answers, and the stall counts.
        QTest::addColumn<int>("reachabilityProbes");

        const ScriptedReply probe = ScriptedReply::json(200, probeBody);
        const ScriptedReply chunkTaken = ScriptedReply::json(200, "{}");
        // Ten bytes a second: no progress to speak of.
        const auto trickled = [](const QByteArray& body) {
            // A byte comes every 100 ms, so the reply does not fall silent for a whole second, yet
            // the rows below expect a time-out.
            return ScriptedReply::trickle(ScriptedReply::json(200, body), 1, 100, true);
        };
        // The padding makes the page over 20,000 bytes long, while the message expected below is
        // one short line.
        const ScriptedReply proxyPage = ScriptedReply::respond(
            502,
            "<html><head><title>502 Bad Gateway</title></head><body>" + QByteArray(20000, ' ') + "</body>",
            {{"Content-Type", "text/html"}});

        // One byte too few, one too many and two far-off sizes: 4999 stored must give "a size of
        // 4999 instead of 5000 bytes", though each request was answered with 200.
        for (const qint64 stored : {qint64(1), fileSize - 1, fileSize + 1, qint64(0)}) {
            QTest::addRow("assembled with %lld bytes", stored)
                << QList<ScriptedReply>{probe, chunkTaken, ScriptedReply::json(200, assembledBody(stored))}
                << QStringLiteral(
                       "The service stored \u201creport.bin\u201d with a size of %1 instead of %2 bytes.")
                       .arg(stored)
                       .arg(fileSize)
                << 0;
        }
        QTest::newRow("probe trickled")
            << QList<ScriptedReply>{trickled(probeBody)} << QStringLiteral("The request timed out.") << 1;
        QTest::newRow("assemble trickled")
            << QList<ScriptedReply>{probe, chunkTaken, trickled(assembledBody(fileSize))}
            << QStringLiteral("The request timed out.") << 1;
        // The chunk is tried three times before the job gives up: one probe and three pages make
        // four requests, and another try would make five.
        QTest::newRow("chunk answered by a proxy's page")
            << QList<ScriptedReply>{probe, proxyPage, proxyPage, proxyPage}
            << QStringLiteral("502 Bad Gateway (HTTP 502)") << 0;
    }
    void hostileRepliesFailTheJob()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QString, message);
        QFETCH(int, reachabilityProbes);
        Watchdog watchdog(std::chrono::seconds(30));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const PreparedUploadItem item = writeUploadItem(dir.filePath(QStringLiteral("report.bin")), fileSize);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        for (const ScriptedReply& reply : std::as_const(replies))
            server.enqueue(reply);
        // A request beyond the script is answered with an error, and still shows in the count
        // below.
        server.setDefaultReply(ScriptedReply::json(500, R"({"error": "no request was expected here"})"));
        APIClient client(server.baseUrl());
        // Short limits here and a short retry delay below keep a row inside the watchdog's 30
        // seconds.
        client.setCallLimits({std::chrono::seconds(1), std::chrono::seconds(20)});
        ChunkUploader uploader(client);
        uploader.setRetryDelay(std::chrono::milliseconds(10));

        const JobOutcome outcome = blockOn(runJob(&uploader, {item}, QStringLiteral("mac_0123456789ABCDEF")));
        QVERIFY(outcome.results.isEmpty());
        const std::optional<APIError> error = outcome.failure<APIError>();
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), message);
        // Every scripted reply was asked for, and nothing after the failure but the looks for the service.
        qsizetype heads = 0;
        for (const RecordedRequest& request : server.requests())
            heads += request.method == "HEAD";
        // For the trickled assembly the server has seen four requests: one HEAD, and three that
        // match the three scripted replies.
        QCOMPARE(heads, reachabilityProbes);
        QCOMPARE(server.requests().size() - heads, replies.size());
    }
};

QTEST_GUILESS_MAIN(TestHostileService)
#include "tst_hostileservice.moc"
