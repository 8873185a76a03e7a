/*
 * Runs real HTTP requests from ChunkTransport against servers on the local machine and checks how
 * each request ends. A test builds a body from a file on disk, wraps it in a ChunkTransfer, hands
 * that to a transport and then compares the transfer's outcome, status and reply with what the
 * server saw. RawHttpServer sends exact bytes at a chosen pace and counts connections;
 * ScriptedHttpServer answers from a queue and records what arrived. Most tests go through run(),
 * which spins the event loop until finished(); those about overlap and abort start their transfers
 * themselves. The transport is declared before the transfers it runs, so it outlives them.
 */
#include "rawhttpserver.h"
#include "scriptedhttpserver.h"
#include "services/chunktransfer.h"
#include "services/chunktransport.h"
#include "watchdog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

using Outcome = ChunkTransfer::Outcome;
// Lets an Outcome travel in a QVariant, which addColumn() and QFETCH need for the data tables
// below.
Q_DECLARE_METATYPE(ChunkTransfer::Outcome)

namespace {

// One request to its end; the progress it reported.
struct Exchange
{
    // Holds just the reports whose total was the expected body size, in the order they came.
    QList<qint64> progress;
    int finishedSignals = 0;
};

// Blocks in a nested event loop until finished() or 20 seconds have passed. It does not check the
// outcome itself: a request that never ended shows as finishedSignals 0. bodySize is the whole
// body, head and tail included, so a 4-byte file gives 5 + 4 + 5 = 14.
Exchange run(ChunkTransport& transport, ChunkTransfer& transfer, qint64 bodySize)
{
    Exchange exchange;
    QObject::connect(&transfer, &ChunkTransfer::bodyProgress, [&](qint64 sent, qint64 total) {
        // A report with another total is dropped, so a wrong total leaves the list empty and fails
        // the callers that require progress.
        if (total == bodySize)
            exchange.progress.append(sent);
    });
    QSignalSpy finished(&transfer, &ChunkTransfer::finished);
    transport.start(&transfer);
    // start() may already have emitted finished(). Waiting then would be for a second signal, and
    // would last the full 20 seconds.
    if (finished.isEmpty())
        finished.wait(20000);
    QTest::qWait(20); // a second finished() would come now
    exchange.finishedSignals = int(finished.size());
    // The lambda above refers to locals of this function, while the transfer lives on in the
    // caller, so its connections must go before the return.
    transfer.disconnect();
    return exchange;
}

} // namespace

// The directory and the watchdog are the only state the tests share; servers, transports and
// transfers are local to each test.
class TestChunkTransport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Watchdog> m_watchdog;

    // A body whose middle part is `bytes` read from a file, from `offset` on.
    ChunkBody bodyFromFile(const QByteArray& bytes, qint64 offset = 0, qint64 length = -1)
    {
        // The name is the same in every call, so a call overwrites the source of earlier bodies.
        // Transfers that run side by side must therefore use equal contents.
        const QString path = m_dir.filePath(QStringLiteral("source.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        // QFile buffers its writes; closing flushes them, so that the descriptor opened next sees
        // the whole file.
        file.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            qFatal("cannot open the test file");
        // A negative length means the rest of the file: 10 bytes from offset 4 give 6. An explicit
        // length is not checked against the file, which lets a test plan more bytes than there
        // are. The text before and after the file's part is 5 bytes each.
        return {"head|", std::make_shared<const SourceFile>(fd), offset,
                length < 0 ? bytes.size() - offset : length, "|tail"};
    }

    // The transfer is not started here; the caller keeps ownership and passes a plain pointer to
    // the transport.
    std::unique_ptr<ChunkTransfer> transferTo(const QUrl& url, ChunkBody body)
    {
        return std::make_unique<ChunkTransfer>(url, QList<QByteArray>{"Content-Type: text/plain"},
                                               std::move(body));
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // init() runs before each test function and each data row, so the 60 seconds are counted
        // afresh for every one of them.
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(60));
    }
    void cleanup() { m_watchdog.reset(); }

    // The body goes out byte for byte, its middle read from the file: only its part of the file, across many
    // of libcurl's reads; the progress reaches the body's size and never goes back.
    void bodyIsReadFromTheFile()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        // The first term repeats every 256 bytes and the second moves the pattern on by one per
        // 4096: byte 0 is 0 and byte 4096 is 1. A block read from a neighbouring offset is thus
        // noticed.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 4096);
        // Leaves out the first 5 and the last 4 bytes, so that reading from the file's start or on
        // to its end would put wrong bytes into the body.
        const QByteArray part = data.mid(5, data.size() - 9);
        ChunkTransport transport(10s, 10s);
        auto transfer = transferTo(server.baseUrl(), bodyFromFile(data, 5, part.size()));
        const Exchange exchange = run(transport, *transfer, 5 + part.size() + 5);

        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(transfer->outcome(), Outcome::Replied);
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest& request = server.requests().first();
        QCOMPARE(request.header("Content-Length"), QByteArray::number(5 + part.size() + 5));
        QVERIFY(request.body == "head|" + part + "|tail");
        QVERIFY(!request.hasHeader("Expect"));
        QVERIFY(!request.hasHeader("Accept"));
        QVERIFY(!exchange.progress.isEmpty());
        QCOMPARE(exchange.progress.last(), 5 + part.size() + 5);
        // Equal neighbours pass: the same count may be reported twice, but a smaller one may not
        // follow a larger.
        QVERIFY(std::is_sorted(exchange.progress.cbegin(), exchange.progress.cend()));
    }

    // A file that shrank since its chunk was planned ends the request before its body is whole: the server
    // never sees a complete request, so nothing short is ever taken as a chunk.
    void fileThatShrankSendsNoWholeBody()
    {
        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ChunkTransport transport(10s, 10s);
        const QByteArray data(1024 * 1024, 's');
        // Plans one byte more than the file holds, which looks to the transport like a file cut
        // short after planning: the read meets the end of the file with 1 byte still owed.
        auto transfer = transferTo(server.url(), bodyFromFile(data, 0, data.size() + 1));
        const Exchange exchange = run(transport, *transfer, 5 + data.size() + 1 + 5);
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(transfer->outcome(), Outcome::FileShrank);
        // Bytes already sent may still be on their way; the wait lets the server read them before
        // its count is checked.
        QTest::qWait(100);
        QCOMPARE(server.requests, 0);
    }

    // Each row is the reply's raw bytes and what must come of them. Status 0 goes with replies
    // whose head was not read whole or not valid; a reply that breaks later keeps its status and
    // the body bytes that came before the break.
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
        // Chunk sizes are hexadecimal: 6 covers the opening brace up to "erro", and a is 10, the
        // rest with its line break. The extension after the semicolon and the trailer must not
        // show up in the body.
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"erro\r\n"
                          "a;note=1\r\nr\": \"x\"}\r\n\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << Outcome::Replied << 500 << QByteArray("{\"error\": \"x\"}\r\n") << true;
        // With neither a length nor chunks, the close is what ends the body, so it counts as a
        // full reply here and the connection is spent.
        QTest::newRow("until close") << QByteArray("HTTP/1.0 413 Too Large\r\n\r\nno length here") << true
                                     << Outcome::Replied << 413 << QByteArray("no length here") << false;
        // The 100 is not the answer: the status must be the 201 that follows it on the same
        // connection.
        QTest::newRow("interim reply first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
            << false << Outcome::Replied << 201 << QByteArray("ok") << true;
        // A 204 has no body by definition. Without that rule the client would wait for a close
        // that does not come, since no length is given.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false
                                    << Outcome::Replied << 204 << QByteArray() << true;
        // The server leaves the connection open here; the header alone must keep the client from
        // using it again.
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
        // 5 of the 100 announced bytes arrive. The outcome is a failure, yet status and partial
        // body stay readable.
        QTest::newRow("closed mid-body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort") << true
            << Outcome::TransportFailure << 200 << QByteArray("short") << false;
        // The status line arrived whole, but the head did not, so the status is still reported as
        // 0.
        QTest::newRow("closed mid-head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true
                                         << Outcome::TransportFailure << 0 << QByteArray() << false;
        // The size 10 is hexadecimal, so 16 bytes are due and 3 arrive.
        QTest::newRow("closed mid-chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc") << true
            << Outcome::TransportFailure << 200 << QByteArray("abc") << false;
        // The size is not a hexadecimal number. The server does not close, so it is the client
        // that must give up the connection, and none of the bytes count as body.
        QTest::newRow("broken chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")
            << false << Outcome::TransportFailure << 200 << QByteArray() << false;
    }

    // Reply shapes and broken replies; whether the connection carries the next request.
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
        ChunkTransport transport(10s, 10s);
        const QByteArray data(300 * 1024, 'b');
        auto transfer = transferTo(server.url(), bodyFromFile(data));
        const Exchange exchange = run(transport, *transfer, 5 + data.size() + 5);

        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(transfer->outcome(), outcome);
        QCOMPARE(transfer->statusCode(), status);
        QCOMPARE(transfer->replyBody(), body);
        if (outcome == Outcome::TransportFailure)
            QVERIFY(!transfer->errorString().isEmpty());
        // The whole body went out before the server answered: the progress ends there, never going back.
        QVERIFY(!exchange.progress.isEmpty());
        // 5 + 307200 + 5, which is 307210 bytes.
        QCOMPARE(exchange.progress.last(), 5 + data.size() + 5);
        QVERIFY(std::is_sorted(exchange.progress.cbegin(), exchange.progress.cend()));

        QTest::qWait(50); // a close after the reply reaches the client
        // The second request gets a sound reply in every row, so that the number of connections
        // depends only on what the first one left behind.
        server.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        server.closeAfterReply = false;
        auto next = transferTo(server.url(), bodyFromFile("next"));
        run(transport, *next, 14);
        QCOMPARE(next->outcome(), Outcome::Replied);
        // The count includes the first request's connection: 1 means that both requests went over
        // it, 2 that a new one was opened.
        QCOMPARE(server.connections, reusable ? 1 : 2);
    }

    // Chunks in flight together each have a connection; later ones reuse them, never more than three.
    void connectionsAreReusedUpToThree()
    {
        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        server.pieceDelayMs = 50; // the replies overlap
        ChunkTransport transport(10s, 10s);
        // The transport outlives both rounds, so the second can use connections which the first
        // opened.
        for (int round = 0; round < 2; ++round) {
            std::vector<std::unique_ptr<ChunkTransfer>> transfers;
            for (int i = 0; i < 5; ++i) {
                // All five are built from the same bytes, because each call rewrites the file that
                // the others read.
                transfers.push_back(transferTo(server.url(), bodyFromFile(QByteArray(100 * 1024, 'c'))));
                // No event loop runs between these starts, so all five are handed over before the
                // first reply can be handled.
                transport.start(transfers.back().get());
            }
            for (const auto& transfer : transfers) {
                // This must hold before the vector is destroyed at the end of the round, since
                // deleting a running transfer aborts it.
                QTRY_VERIFY_WITH_TIMEOUT(transfer->outcome() != Outcome::Running, 10000);
                QCOMPARE(transfer->outcome(), Outcome::Replied);
            }
        }
        QCOMPARE(server.requests, 10);
        // Exactly three: fewer would mean that the transfers did not overlap, more that the limit
        // was passed or connections were not reused.
        QCOMPARE(server.connections, int(ChunkTransport::maxConnectionsPerHost));
    }

    // The server drops the kept-alive connection as the next request arrives: that request goes again, once,
    // over a fresh connection, its body from the start; a second drop is the request's failure.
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
        // The replies are used in order of arrival: the first transfer's, the drop on the reused
        // connection, then the answer to the resend.
        server.enqueue(ScriptedReply::json(200, "{}"));
        server.enqueue(ScriptedReply::close());
        server.enqueue(dropAgain ? ScriptedReply::close() : ScriptedReply::json(200, "{\"again\": 1}"));
        // Would answer a fourth request, so one resend too many shows in the request count below.
        server.setDefaultReply(ScriptedReply::json(200, "{\"too\": \"many\"}"));
        const QUrl url = server.baseUrl().resolved(QUrl(QStringLiteral("/api/upload_chunk.php")));
        ChunkTransport transport(10s, 10s);
        auto first = transferTo(url, bodyFromFile("first"));
        run(transport, *first, 15);
        QCOMPARE(first->outcome(), Outcome::Replied);

        auto second = transferTo(url, bodyFromFile("second"));
        const Exchange exchange = run(transport, *second, 16);
        QCOMPARE(exchange.finishedSignals, 1);
        // The first transfer's request, the dropped one and its resend.
        QCOMPARE(server.requests().size(), 3);
        // Part of the body had been read for the dropped send, so the resend must go back to the
        // start of the head and of the file's part.
        QCOMPARE(server.requests()[2].body, QByteArray("head|second|tail"));
        QCOMPARE(server.requests()[2].header("Host"),
                 QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        if (dropAgain) {
            QCOMPARE(second->outcome(), Outcome::TransportFailure);
            QCOMPARE(second->errorString(),
                     QStringLiteral("The connection closed before the reply was complete."));
        } else {
            QCOMPARE(second->outcome(), Outcome::Replied);
            QCOMPARE(second->replyBody(), QByteArray("{\"again\": 1}"));
        }
    }

    // A fresh connection that is dropped is not sent again: the caller decides about retries.
    void droppedFreshConnectionFails()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // This is the transport's first request, so there is no kept-alive connection whose loss
        // could excuse the drop.
        server.enqueue(ScriptedReply::close());
        ChunkTransport transport(10s, 10s);
        auto transfer = transferTo(server.baseUrl(), bodyFromFile("body"));
        const Exchange exchange = run(transport, *transfer, 14);
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(transfer->outcome(), Outcome::TransportFailure);
        QVERIFY(!transfer->errorString().isEmpty());
        QCOMPARE(server.requests().size(), 1);
    }

    // Takes a port the system found free, then closes the listener, so that connecting to it is
    // refused at once and no time-out is involved.
    void refusedConnectionFails()
    {
        quint16 port = 0;
        {
            // The inner scope matters: the destructor stops the listening, while the port number
            // is kept for the URL.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        ChunkTransport transport(10s, 10s);
        auto transfer =
            transferTo(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), bodyFromFile("body"));
        run(transport, *transfer, 14);
        QCOMPARE(transfer->outcome(), Outcome::TransportFailure);
        QCOMPARE(transfer->errorString(), QStringLiteral("Connection refused"));
    }

    // Stalls are judged by progress: a server that sends nothing, or a reply that trickles in a byte at a
    // time, ends at the stall time; bytes that keep coming fast enough end at the total limit.
    void timesOut_data()
    {
        QTest::addColumn<int>("stallSeconds");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("pieceDelayMs");

        // The padding makes the head 254 bytes long. At one byte per 300 ms it would take 76
        // seconds, so the row cannot run out of head before the stall time.
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nX-Padding: " + QByteArray(200, 'p') + "\r\nContent-Length: 5000\r\n\r\n";
        // An empty reply means nothing is sent, so the piece size and delay play no part in this
        // row.
        QTest::newRow("silent server") << 1 << 20000 << QByteArray() << 7 << 1;
        // Some 3 bytes a second do arrive, so a stall cannot mean complete silence: this trickle
        // must count as one too.
        QTest::newRow("head a byte at a time") << 2 << 20000 << head << 1 << 300;
        QTest::newRow("body a byte at a time")
            << 2 << 20000
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") + QByteArray(5000, 'x') << 1
            << 300;
        // 64 bytes every 20 ms are 3200 a second, so the whole body would need about 19 seconds.
        // The total limit of 1.5 seconds has to end it, well before the stall time of 10.
        QTest::newRow("fast bytes past the total limit")
            << 10 << 1500 << "HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n" + QByteArray(60000, 'x') << 64
            << 20;
    }

    void timesOut()
    {
        QFETCH(int, stallSeconds);
        QFETCH(int, totalMs);
        QFETCH(QByteArray, reply);
        QFETCH(int, pieceSize);
        QFETCH(int, pieceDelayMs);
        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = reply;
        server.pieceSize = pieceSize;
        server.pieceDelayMs = pieceDelayMs;
        ChunkTransport transport{std::chrono::seconds(stallSeconds), std::chrono::milliseconds(totalMs)};
        auto transfer = transferTo(server.url(), bodyFromFile("body"));
        QElapsedTimer clock;
        clock.start();
        const Exchange exchange = run(transport, *transfer, 14);
        const qint64 took = clock.elapsed();
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(transfer->outcome(), Outcome::TimedOut);
        // The limit that is due first: 2000 ms for a stall of 2 seconds with a total of 20000,
        // 1500 ms in the last row. The 8 seconds of slack stay below the other limit in all rows,
        // so ending at the wrong one fails.
        const qint64 limit = std::min<qint64>(stallSeconds * 1000, totalMs);
        QVERIFY2(took >= limit && took < limit + 8000, qPrintable(QString::number(took)));
    }

    // A reply longer than any error envelope ends the request as soon as that shows: an endless reply
    // neither grows the process nor holds the request until its time-outs.
    void replyBeyondTheLimitEndsTheRequest_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Outcome>("outcome");

        // A body of exactly the largest size that is accepted; the rows below use it as it is and
        // with 4 bytes more.
        const QByteArray limit = QByteArray(ChunkTransfer::maxReplyBodyBytes, 'e');
        QByteArray chunked = "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Each chunk is 0x2000, or 8192, bytes, so nine make 73728. No zero-size chunk follows, so
        // the body has no end.
        for (int i = 0; i < 9; ++i)
            chunked += "2000\r\n" + QByteArray(0x2000, 'c') + "\r\n";
        // Two bytes of body are sent, so it is the announced length that must end the request. The
        // number also does not fit in 32 bits.
        QTest::newRow("announced length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n{}")
            << Outcome::ReplyTooLarge;
        QTest::newRow("chunked without end") << chunked << Outcome::ReplyTooLarge;
        QTest::newRow("until a close that never comes")
            << "HTTP/1.0 413 Too Large\r\n\r\n" + limit + "more" << Outcome::ReplyTooLarge;
        // The zero-size chunk ends the body while it is still empty, so the body limit cannot
        // catch this row. It takes maxReplyBytes, the limit on all that is received, as in the
        // next two.
        QByteArray trailers = "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
        while (trailers.size() <= ChunkTransfer::maxReplyBytes)
            trailers += "X-Trailer: " + QByteArray(100, 't') + "\r\n";
        // Every interim reply is a complete head of 25 bytes, so a limit per head would not stop
        // them; they have to be added up.
        QByteArray interim;
        while (interim.size() <= ChunkTransfer::maxReplyBytes)
            interim += "HTTP/1.1 100 Continue\r\n\r\n";
        // The blank line that ends a head is missing, so header lines simply go on until the limit
        // is passed.
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        while (head.size() <= ChunkTransfer::maxReplyBytes)
            head += "X-Header: " + QByteArray(100, 'h') + "\r\n";
        QTest::newRow("endless trailers") << trailers << Outcome::ReplyTooLarge;
        QTest::newRow("endless interim replies") << interim << Outcome::ReplyTooLarge;
        QTest::newRow("endless head") << head << Outcome::ReplyTooLarge;
        // The limit itself is still allowed, which pins the comparison: one byte more would be too
        // large.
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
        ChunkTransport transport(20s, 20s); // well beyond how long run() waits
        auto transfer = transferTo(server.url(), bodyFromFile("body"));
        const Exchange exchange = run(transport, *transfer, 14);
        QCOMPARE(exchange.finishedSignals, 1);
        QCOMPARE(transfer->outcome(), outcome);
        // Holds for the refused replies too: what is kept of them stays within the limit.
        QVERIFY(transfer->replyBody().size() <= ChunkTransfer::maxReplyBodyBytes);
    }

    // abort() ends the request at once, with one finished(), and closes its connection; deleting a transfer
    // that runs aborts it without a word.
    void abortEndsTheRequestAtOnce()
    {
        RawHttpServer server;
        QVERIFY(server.listen());
        server.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        server.pieceDelayMs = 60000; // the reply's first piece goes out, the rest never
        ChunkTransport transport(10s, 10s);
        auto transfer = transferTo(server.url(), bodyFromFile("body"));
        QSignalSpy finished(transfer.get(), &ChunkTransfer::finished);
        transport.start(transfer.get());
        // Once the request has been counted, the transfer is waiting for the rest of its reply,
        // which is the state abort() is to be tried in.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 5000);
        transfer->abort();
        // No event loop runs between abort() and this line, so finished() must be emitted from
        // within the call.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(transfer->outcome(), Outcome::Aborted);
        // Aborting a transfer that has ended must change nothing; the short wait would let a late
        // second signal through.
        transfer->abort();
        QTest::qWait(20);
        QCOMPARE(finished.size(), 1);

        auto deleted = transferTo(server.url(), bodyFromFile("gone"));
        transport.start(deleted.get());
        QTRY_COMPARE_WITH_TIMEOUT(server.requests, 2, 5000);
        // The aborted transfer's connection still has part of a reply outstanding, so it must not
        // carry another request.
        QCOMPARE(server.connections, 2);
        deleted.reset();
        QTest::qWait(20);
        // Lets the next reply come through whole; with the long delay it would run into the
        // transport's stall time.
        server.pieceDelayMs = 1;
        auto next = transferTo(server.url(), bodyFromFile("next"));
        run(transport, *next, 14);
        QCOMPARE(next->outcome(), Outcome::Replied);
        // One connection for each of the three transfers: the deleted one's was not reused either.
        QCOMPARE(server.connections, 3);
    }
};

// Runs the tests under a QCoreApplication, which gives them an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestChunkTransport)
#include "tst_chunktransport.moc"
