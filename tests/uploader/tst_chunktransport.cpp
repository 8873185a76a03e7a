/*
 * Drives a ChunkConnection against loopback servers and checks how a request ends: its outcome,
 * status, reply body and whether the connection may carry another one. Apart from the abort test,
 * requests go through post(), which runs the event loop until finished() and returns what was
 * signalled; the outcome is then read from the connection itself, so it has to be read before the
 * next request. RawHttpServer plays back exact bytes, while ScriptedHttpServer takes a queue of
 * replies, drops and stalls. A function ending in _data() fills the rows for the test of the same
 * name, which runs once per row between init() and cleanup().
 */
#include "rawhttpserver.h"
#include "scriptedhttpserver.h"
#include "services/chunkconnection.h"
#include "watchdog.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

using namespace corvex;
using namespace corvex::test;

using Outcome = ChunkConnection::Outcome;
// Lets Outcome be a column type of the test tables, whose values Qt Test handles by meta type.
Q_DECLARE_METATYPE(ChunkConnection::Outcome)

namespace {

// One request to its end; the progress reports it made.
struct Exchange
{
    // Byte counts in the order they were reported, kept only when the reported total was the size
    // of the request body.
    QList<qint64> progress;
    // A request that ends properly gives 1; 0 means the wait ran out, 2 that the end was signalled
    // twice.
    int finishedSignals = 0;
};

// Waits up to 10 s for the end of the request. Running out of time is no error here: it shows only
// as finishedSignals being 0, so a caller has to compare that count.
Exchange post(ChunkConnection& connection, const QUrl& url, const QByteArray& body)
{
    Exchange exchange;
    const QMetaObject::Connection progress =
        QObject::connect(&connection, &ChunkConnection::bodyProgress, [&](qint64 sent, qint64 total) {
            if (total == body.size())
                exchange.progress.append(sent);
        });
    // The spy is in place before the request starts, so a finished() emitted inside the call to
    // post() is counted too.
    QSignalSpy finished(&connection, &ChunkConnection::finished);
    connection.post(url, {{"Content-Type", "text/plain"}, {"User-Agent", "test"}}, body);
    // QSignalSpy::wait() waits for a further signal. Without this condition, a request that had
    // already ended would cost the full 10 s.
    if (finished.isEmpty())
        finished.wait(10000);
    QTest::qWait(20); // a second finished() would come now
    exchange.finishedSignals = int(finished.size());
    // The lambda refers to locals of this function and the ChunkConnection outlives the call. Left
    // connected, it would write to a dead Exchange during the next request.
    QObject::disconnect(progress);
    return exchange;
}

} // namespace

class TestChunkConnection : public QObject
{
    Q_OBJECT

private slots:
    // The limit exceeds what the waits inside post() can add up to: two requests that never end
    // take about 20 s, so they fail as a comparison and not by ending the process.
    void init() { m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(30)); }
    // Qt Test calls this after a failed check as well, so the watchdog of one row never runs into
    // the next.
    void cleanup() { m_watchdog.reset(); }

    // A row holds the raw reply, whether the server closes after it, and what the client must make
    // of it. Reuse is expected where the reply marks its own end and does not ask for a close.
    void readsReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reusable");

        QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                        << false << Outcome::Replied << 200 << QByteArray("hello") << true;
        // Chunk sizes are hexadecimal: 6 covers {"erro and a, which is 10, covers the rest
        // including one CR LF that belongs to the body. The extension after the semicolon and the
        // trailer must leave no trace in it.
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"erro\r\n"
                          "a;note=1\r\nr\": \"x\"}\r\n\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << Outcome::Replied << 500 << QByteArray("{\"error\": \"x\"}\r\n") << true;
        // With neither a length nor chunks, the close is what ends the body, so the reply is
        // complete but the connection is spent.
        QTest::newRow("until close") << QByteArray("HTTP/1.0 413 Too Large\r\n\r\nno length here") << true
                                     << Outcome::Replied << 413 << QByteArray("no length here") << false;
        // The head with status 100 is passed over; status and body come from the 201 that follows
        // in the same bytes.
        QTest::newRow("interim reply first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
            << false << Outcome::Replied << 201 << QByteArray("ok") << true;
        // A 204 has no body by definition, so the request must end at the blank line although no
        // length is given and the server does not close.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false
                                    << Outcome::Replied << 204 << QByteArray() << true;
        // The reply is complete by its length and the server does not close by itself; the header
        // alone rules out reuse.
        QTest::newRow("connection close")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok") << false
            << Outcome::Replied << 200 << QByteArray("ok") << false;
        QTest::newRow("redirect is a reply, not followed")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://example.com/\r\nContent-Length: 0\r\n\r\n")
            << false << Outcome::Replied << 302 << QByteArray() << true;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << true << Outcome::InvalidResponse
                                  << 0 << QByteArray() << false;
        QTest::newRow("bad status line") << QByteArray("HTTP/1.1 OK\r\n\r\n") << true
                                         << Outcome::InvalidResponse << 0 << QByteArray() << false;
        // A failure after the head keeps what had arrived: the status and 5 of the 100 bytes
        // announced.
        QTest::newRow("closed mid-body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort") << true
            << Outcome::TransportFailure << 200 << QByteArray("short") << false;
        // The status line had come, but the head never ended, so no status is reported, unlike in
        // the row above.
        QTest::newRow("closed mid-head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true
                                         << Outcome::TransportFailure << 0 << QByteArray() << false;
        // The size 10 means 16 bytes, of which 3 arrive before the close; those 3 stay readable.
        QTest::newRow("closed mid-chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc") << true
            << Outcome::TransportFailure << 200 << QByteArray("abc") << false;
        // zz is no hexadecimal number. The head was valid, so this counts as TransportFailure with
        // status 200 and not as InvalidResponse, and the client has to end the request itself
        // because the server does not close.
        QTest::newRow("broken chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")
            << false << Outcome::TransportFailure << 200 << QByteArray() << false;
    }

    void readsReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, closeAfter);
        QFETCH(Outcome, outcome);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, reusable);

        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = reply;
        server.closeAfterReply = closeAfter;
        ChunkConnection connection(10000, 10000);
        // 300 * 1024 is 307200 bytes, the number the last progress report has to reach.
        const QByteArray requestBody(300 * 1024, 'b');
        const Exchange exchange = post(connection, server.url(), requestBody);

        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(connection.outcome(), outcome);
        QCOMPARE(connection.statusCode(), outcome == Outcome::InvalidResponse ? 0 : status);
        QCOMPARE(connection.replyBody(), body);
        if (outcome == Outcome::TransportFailure)
            QVERIFY(!connection.errorString().isEmpty());
        QTest::qWait(50); // a close after the reply reaches the client
        QCOMPARE(connection.canReuseFor(server.url()), reusable);
        // The whole body went out before the server answered: the progress ends there, never going back.
        QVERIFY(!exchange.progress.isEmpty());
        QCOMPARE(exchange.progress.last(), requestBody.size());
        QVERIFY(std::is_sorted(exchange.progress.cbegin(), exchange.progress.cend()));
    }

    void keptAliveConnectionCarriesTheNextRequest()
    {
        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ChunkConnection connection(10000, 10000);
        post(connection, server.url(), "first");
        QCOMPARE(connection.outcome(), Outcome::Replied);
        QVERIFY(connection.canReuseFor(server.url()));
        QUrl otherPort = server.url();
        // Host and scheme stay the same, so the port alone must rule out reuse. Nothing needs to
        // listen there, as no request is sent to it.
        otherPort.setPort(server.url().port() + 1);
        QVERIFY(!connection.canReuseFor(otherPort));

        post(connection, server.url(), "second");
        QCOMPARE(connection.outcome(), Outcome::Replied);
        QCOMPARE(connection.replyBody(), QByteArray("ok"));
        // Two requests over one accepted connection show that the second really used the socket of
        // the first.
        QCOMPARE(server.requests, 2);
        QCOMPARE(server.connections, 1);
    }

    // The server drops the kept-alive connection as the next request arrives: that request goes again, once,
    // over a fresh connection; a second drop is the request's failure.
    void droppedKeptAliveConnectionIsRetriedOnce_data()
    {
        QTest::addColumn<bool>("dropAgain");
        QTest::newRow("fresh connection answers") << false;
        QTest::newRow("fresh connection drops too") << true;
    }

    void droppedKeptAliveConnectionIsRetriedOnce()
    {
        QFETCH(bool, dropAgain);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The script is used up in the order of arrival: the first request is answered, the second
        // is dropped, and its repeat gets the third entry.
        server.enqueue(ScriptedReply::json(200, "{}"));
        server.enqueue(ScriptedReply::close());
        server.enqueue(dropAgain ? ScriptedReply::close() : ScriptedReply::json(200, "{\"again\": 1}"));
        // Catches one repeat too many: a fourth request would get this body, which no check
        // accepts, and would turn the expected failure into Replied.
        server.setDefaultReply(ScriptedReply::json(200, "{\"too\": \"many\"}"));
        const QUrl url = server.baseUrl().resolved(QUrl(QStringLiteral("/api/upload_chunk.php")));
        ChunkConnection connection(10000, 10000);
        post(connection, url, "first");
        QCOMPARE(connection.outcome(), Outcome::Replied);

        const Exchange second = post(connection, url, "second");
        QCOMPARE(second.finishedSignals, 1);
        // The first request, the dropped second and its repeat make 3. Index 2 is the repeat,
        // which must carry the body and the Host header again in full.
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.requests()[2].body, QByteArray("second"));
        QCOMPARE(server.requests()[2].header("Host"),
                 QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        if (dropAgain) {
            QCOMPARE(connection.outcome(), Outcome::TransportFailure);
        } else {
            QCOMPARE(connection.outcome(), Outcome::Replied);
            QCOMPARE(connection.replyBody(), QByteArray("{\"again\": 1}"));
        }
    }

    // A fresh connection that is dropped is not sent again: the caller decides about retries.
    void droppedFreshConnectionFails()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedReply::close());
        ChunkConnection connection(10000, 10000);
        const Exchange exchange = post(connection, server.baseUrl(), "body");
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(connection.outcome(), Outcome::TransportFailure);
        QVERIFY(!connection.errorString().isEmpty());
        // A repeat, as made for a kept-alive connection, would show as 2 here.
        QCOMPARE(server.requests().size(), 1);
    }

    void refusedConnectionFails()
    {
        // Finds a port that refuses connections: listening on port 0 lets the system choose a free
        // one, and the end of the inner scope closes that server before the client connects.
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        ChunkConnection connection(10000, 10000);
        post(connection, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), "body");
        QCOMPARE(connection.outcome(), Outcome::TransportFailure);
        QCOMPARE(connection.errorString(), QStringLiteral("Connection refused"));
    }

    // No byte for the inactivity limit, or bytes that keep coming past the total limit.
    void timesOut_data()
    {
        QTest::addColumn<int>("inactivityMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<int>("pieceDelayMs");
        // Nothing arrives, so the inactivity limit of 300 ms ends the request long before the
        // total of 10 s. The delay of 1 also tells timesOut() to leave the reply empty.
        QTest::newRow("silent server") << 300 << 10000 << 1;
        // Bytes keep coming with pauses of 20 ms, so the inactivity limit is not reached and the
        // total of 600 ms has to end the request.
        QTest::newRow("trickling server") << 10000 << 600 << 20;
    }

    void timesOut()
    {
        QFETCH(int, inactivityMs);
        QFETCH(int, totalMs);
        QFETCH(int, pieceDelayMs);
        RawHttpServer server;
        QVERIFY(server.listen());
        server.pieceDelayMs = pieceDelayMs;
        // The silent case sends nothing at all; the trickling one a body that would take seconds.
        if (pieceDelayMs > 1)
            server.reply = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'x');
        ChunkConnection connection(inactivityMs, totalMs);
        QElapsedTimer clock;
        clock.start();
        const Exchange exchange = post(connection, server.url(), "body");
        const qint64 took = clock.elapsed();
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(connection.outcome(), Outcome::TimedOut);
        // The lower bound is the limit meant to strike: min(300, 10000) = 300 and min(10000, 600)
        // = 600. The upper bound of 5000 lies below the other limit, so a request ended by the
        // wrong one fails.
        QVERIFY2(took >= std::min(inactivityMs, totalMs) && took < 5000, qPrintable(QString::number(took)));
        // The rest of the reply could still arrive on this socket and be taken for the answer to a
        // later request.
        QVERIFY(!connection.canReuseFor(server.url()));
    }

    // A reply body longer than any error envelope ends the request as soon as that shows: an endless reply
    // neither grows the process nor holds the request until its time-outs.
    void replyBeyondTheLimitEndsTheRequest_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Outcome>("outcome");

        const QByteArray limit = QByteArray(ChunkConnection::maxReplyBodyBytes, 'e');
        QByteArray chunked = "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 0x2000 is 8192, so nine chunks carry 73728 bytes and no zero chunk ends them. The row
        // holds only while that is more than maxReplyBodyBytes.
        for (int i = 0; i < 9; ++i)
            chunked += "2000\r\n" + QByteArray(0x2000, 'c') + "\r\n";
        // Two bytes of body are sent, so the announced length alone must end the request. The
        // number does not fit into 32 bits.
        QTest::newRow("announced length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n{}")
            << Outcome::ReplyTooLarge;
        QTest::newRow("chunked without end") << chunked << Outcome::ReplyTooLarge;
        QTest::newRow("until a close that never comes")
            << "HTTP/1.0 413 Too Large\r\n\r\n" + limit + "more" << Outcome::ReplyTooLarge;
        QByteArray trailers = "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
        // Trailers and interim heads add nothing to the body, so the body limit cannot stop them.
        // These two replies grow past maxReplyBytes instead.
        while (trailers.size() <= ChunkConnection::maxReplyBytes)
            trailers += "X-Trailer: " + QByteArray(100, 't') + "\r\n";
        QByteArray interim;
        while (interim.size() <= ChunkConnection::maxReplyBytes)
            interim += "HTTP/1.1 100 Continue\r\n\r\n";
        QTest::newRow("endless trailers") << trailers << Outcome::ReplyTooLarge;
        QTest::newRow("endless interim replies") << interim << Outcome::ReplyTooLarge;
        // The limit itself is still allowed: a body of exactly maxReplyBodyBytes is a normal reply
        // and leaves the connection reusable.
        QTest::newRow("exactly the limit")
            << "HTTP/1.1 500 Oops\r\nContent-Length: " + QByteArray::number(limit.size()) + "\r\n\r\n" + limit
            << Outcome::Replied;
    }

    void replyBeyondTheLimitEndsTheRequest()
    {
        QFETCH(QByteArray, reply);
        QFETCH(Outcome, outcome);
        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = reply;
        server.pieceSize = 16 * 1024;
        ChunkConnection connection(20000, 20000); // well beyond how long post() waits
        const Exchange exchange = post(connection, server.url(), "body");
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(connection.outcome(), outcome);
        QVERIFY(connection.replyBody().size() <= ChunkConnection::maxReplyBodyBytes);
        // A reply given up halfway leaves the stream at an unknown point, so only the row that was
        // read to its end allows reuse.
        QCOMPARE(connection.canReuseFor(server.url()), outcome == Outcome::Replied);
    }

    void abortEndsTheRequestAtOnce()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(ScriptedReply::stall());
        ChunkConnection connection(10000, 10000);
        QSignalSpy finished(&connection, &ChunkConnection::finished);
        QSignalSpy arrived(&server, &ScriptedHttpServer::requestReceived);
        connection.post(server.baseUrl(), {}, "body");
        // Once the server has the request, abort() is certain to meet one that waits for its reply
        // and not one still connecting.
        QVERIFY(arrived.wait(5000));
        connection.abort();
        // No event loop runs between abort() and this check, so finished() has to be emitted
        // before abort() returns.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(connection.outcome(), Outcome::Aborted);
        // Aborting a request that has already ended must stay silent; the 20 ms give a queued
        // second signal time to show.
        connection.abort();
        QTest::qWait(20);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!connection.canReuseFor(server.baseUrl()));
    }

private:
    std::unique_ptr<Watchdog> m_watchdog;
};

// A core application is enough: the sockets need an event loop but no display.
QTEST_GUILESS_MAIN(TestChunkConnection)
#include "tst_chunkconnection.moc"
