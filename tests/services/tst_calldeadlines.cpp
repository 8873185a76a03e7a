#include "coroutest.h"
#include "scriptedhttpserver.h"
#include "services/apiclient.h"
#include "watchdog.h"

#include <QElapsedTimer>
#include <QTest>

using namespace corvex;
using namespace corvex::test;

Q_DECLARE_METATYPE(corvex::test::ScriptedReply)

namespace {

const QByteArray probeBody =
    "{\"success\": true, \"resumable\": false, \"existing_chunks\": [], \"existing_count\": 0,"
    " \"uploaded_bytes\": 0, \"total_chunks\": 1, \"progress_percent\": 0, \"is_complete\": false}";
const QByteArray assembledBody = "{\"file_id\": \"f0_1\", \"original_name\": \"a.txt\", \"stored_name\":"
                                 " \"s.txt\", \"file_size\": 5, \"mime_type\": \"text/plain\"}";

// What a call ended with: nothing, or an APIError.
template <typename T> QCoro::Task<std::optional<APIError>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

} // namespace

// The probe and the assemble request are judged by their progress, as the chunk requests are: a reply that
// moves too little over the stall time ends, however it trickles, and none outlasts the total time.
class TestCallDeadlines : public QObject
{
    Q_OBJECT

    std::unique_ptr<Watchdog> m_watchdog;
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<APIClient> m_client;

    std::optional<APIError> runCall(const QString& call)
    {
        if (call == u"probe") {
            return blockOn(
                failureOf(m_client->checkChunks(QStringLiteral("a.txt"), 5, 1, QStringLiteral("fp"))));
        }
        return blockOn(
            failureOf(m_client->assembleChunks(QStringLiteral("mac_1"), QStringLiteral("f0_1"),
                                               QStringLiteral("a.txt"), 5, 1, QStringLiteral("fp"))));
    }

private slots:
    void init()
    {
        // Each case ends in seconds; without its limits one would run for a minute or an hour.
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(30));
        m_server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_server->listen());
        m_client = std::make_unique<APIClient>(m_server->baseUrl());
    }

    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        m_watchdog.reset();
    }

    void slowRepliesTimeOut_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("totalMs");

        // Ten bytes a second: far below the least progress that counts.
        const auto trickled = [](const QByteArray& body, bool headAtOnce) {
            return ScriptedReply::trickle(ScriptedReply::json(200, body), 1, 100, headAtOnce);
        };
        QTest::newRow("silent probe") << "probe" << ScriptedReply::stall() << 1000 << 60000;
        QTest::newRow("probe's head trickled") << "probe" << trickled(probeBody, false) << 1000 << 60000;
        QTest::newRow("probe's body trickled") << "probe" << trickled(probeBody, true) << 1000 << 60000;
        QTest::newRow("assemble's head trickled")
            << "assemble" << trickled(assembledBody, false) << 1000 << 60000;
        QTest::newRow("assemble's body trickled")
            << "assemble" << trickled(assembledBody, true) << 1000 << 60000;
        // The stall time is longer than the watchdog allows: the total time alone ends the call.
        QTest::newRow("past the total time") << "probe" << trickled(probeBody, true) << 60000 << 1000;
    }
    void slowRepliesTimeOut()
    {
        QFETCH(QString, call);
        QFETCH(ScriptedReply, reply);
        QFETCH(int, stallMs);
        QFETCH(int, totalMs);
        m_server->setDefaultReply(reply);
        m_client->setCallLimits({std::chrono::milliseconds(stallMs), std::chrono::milliseconds(totalMs)});

        QElapsedTimer clock;
        clock.start();
        const std::optional<APIError> error = runCall(call);
        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::networkError);
        QCOMPARE(error->errorDescription(), u"The request timed out.");
        // Never before a limit: a call is not cut short for a slow start.
        QVERIFY2(clock.elapsed() >= std::min(stallMs, totalMs), qPrintable(QString::number(clock.elapsed())));
    }

    // A reply that takes longer than the stall time but keeps moving is read to its end.
    void steadyReplyOutlastsTheStallTime()
    {
        constexpr int stallMs = 2000;
        constexpr qsizetype pieceBytes = 2048;
        constexpr int intervalMs = 25;
        QByteArray body = probeBody;
        body += QByteArray(160 * pieceBytes - body.size(), ' '); // 160 pieces: at least 4 s
        m_server->enqueue(
            ScriptedReply::trickle(ScriptedReply::json(200, body), pieceBytes, intervalMs, true));
        m_client->setCallLimits({std::chrono::milliseconds(stallMs), std::chrono::seconds(20)});

        QElapsedTimer clock;
        clock.start();
        const ChunkProbeResponse probe =
            blockOn(m_client->checkChunks(QStringLiteral("a.txt"), 5, 1, QStringLiteral("fp")));
        QCOMPARE(probe.totalChunks, 1);
        QVERIFY(clock.elapsed() > stallMs);
    }
};

QTEST_GUILESS_MAIN(TestCallDeadlines)
#include "tst_calldeadlines.moc"
