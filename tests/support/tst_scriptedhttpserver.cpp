/*
 * Drives the scripted server through plain sockets and checks both what it records and what it
 * sends. Server and clients share one thread, so the tests must keep the event loop turning while
 * they wait. init() and cleanup() give each test function and each data row a fresh server, with
 * an empty script and no recorded requests.
 */
#include "scriptedhttpserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

using namespace corvex::test;

// The fixture other tests rely on to see requests byte for byte, checked with a raw socket.
class TestScriptedHttpServer : public QObject
{
    Q_OBJECT

    ScriptedHttpServer* m_server = nullptr;

    // Sends the bytes and collects input until the expected number of status lines has arrived or
    // five seconds have passed. On a timeout it returns what there is, and the caller's checks
    // fail on that.
    QByteArray exchange(QTcpSocket& socket, const QByteArray& raw, int expectedReplies = 1)
    {
        socket.write(raw);
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (received.count("HTTP/1.1 ") < expectedReplies && timer.elapsed() < 5000) {
            if (socket.waitForReadyRead(100))
                received += socket.readAll();
            // waitForReadyRead() serves only this socket; the server gets to accept, read and
            // answer here.
            QCoreApplication::processEvents();
        }
        return received;
    }

    bool connectTo(QTcpSocket& socket)
    {
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        // Succeeds although the server has not run yet, because the system completes connections
        // for a listening socket by itself.
        return socket.waitForConnected(2000);
    }

private slots:
    void init()
    {
        m_server = new ScriptedHttpServer(this);
        QVERIFY(m_server->listen());
    }
    void cleanup() { delete m_server; }

    void recordsRequestAndAnswersScriptedReply()
    {
        m_server->enqueue(ScriptedReply::respond(418, "teapot", {{"X-Scripted", "yes"}}));
        QTcpSocket socket;
        QVERIFY(connectTo(socket));
        // The body is the four bytes "ab\r\n": its line break must be kept as content and not
        // taken for the end of something.
        const QByteArray reply = exchange(
            socket,
            "POST /api/x.php?limit=5 HTTP/1.1\r\nHost: h\r\nX-Two: a b\r\nContent-Length: 4\r\n\r\nab\r\n");
        QVERIFY(reply.startsWith("HTTP/1.1 418 "));
        QVERIFY(reply.contains("X-Scripted: yes\r\n"));
        QVERIFY(reply.endsWith("\r\n\r\nteapot"));

        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/x.php?limit=5"));
        QCOMPARE(request.path(), QByteArray("/api/x.php"));
        QCOMPARE(request.header("x-two"), QByteArray("a b"));
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.body, QByteArray("ab\r\n"));
    }

    void keepsConnectionForSecondRequestAndFallsBackToDefault()
    {
        m_server->enqueue(ScriptedReply::json(500, R"({"error":"x"})"));
        QTcpSocket socket;
        QVERIFY(connectTo(socket));
        // Both requests go out in one write, so the server finds the second in its buffer behind
        // the first. The first uses up the script and gets the 500, the second gets the default
        // 200.
        const QByteArray replies =
            exchange(socket,
                     "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                     "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                     2);
        QVERIFY(replies.startsWith("HTTP/1.1 500 "));
        QVERIFY(replies.contains("HTTP/1.1 200 "));
        QCOMPARE(m_server->requests().size(), 2);
        // The chunks of 3 and 2 bytes are joined, without their size lines.
        QCOMPARE(m_server->requests()[1].body, QByteArray("abcde"));
    }

    void closeAndStallSendNothing_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("close") << true;
        QTest::newRow("stall") << false;
    }
    void closeAndStallSendNothing()
    {
        QFETCH(bool, close);
        m_server->enqueue(close ? ScriptedReply::close() : ScriptedReply::stall());
        QTcpSocket socket;
        QVERIFY(connectTo(socket));
        // Set up before the request is written, so the signal cannot be missed.
        QSignalSpy received(m_server, &ScriptedHttpServer::requestReceived);
        socket.write("GET / HTTP/1.1\r\n\r\n");
        QVERIFY(received.wait(2000));
        if (close)
            QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        else
            QVERIFY(!socket.waitForReadyRead(300));
        QCOMPARE(socket.bytesAvailable(), 0);
    }

    // Tests compare arrival times with these delays, so a reply never comes early, also from 2 s on where
    // Qt's timers turn coarse. Requests sent a little apart meet the timers at different moments.
    void delaysAreNeverShort_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("short") << 300;
        QTest::newRow("from 2 s on") << 2100;
    }
    void delaysAreNeverShort()
    {
        QFETCH(int, delayMs);
        constexpr int requests = 8;
        ScriptedReply delayed = ScriptedReply::json(200, "{}");
        delayed.delayMs = delayMs;
        // As the default reply it serves all eight requests without being queued for each.
        m_server->setDefaultReply(delayed);

        QElapsedTimer clock;
        clock.start();
        QList<qint64> sentAt(requests, -1);
        QList<qint64> answeredAt(requests, -1);
        // Declared after the lists and the clock, so the sockets are destroyed first and no
        // handler outlives the variables it refers to, even when a check returns early.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < requests; ++i) {
            QTcpSocket* socket = sockets.emplace_back(std::make_unique<QTcpSocket>()).get();
            QVERIFY(connectTo(*socket));
            connect(socket, &QTcpSocket::readyRead, socket, [&, i, socket] {
                // Only the first matching data sets the time; -1 means no answer yet.
                if (answeredAt[i] < 0 && socket->readAll().startsWith("HTTP/1.1 200"))
                    answeredAt[i] = clock.elapsed();
            });
            // Sends at 0, 70 and so on up to 490 ms.
            QTimer::singleShot(i * 70, Qt::PreciseTimer, socket, [&, i, socket] {
                // Noted before the write, so the measured wait includes the transfer and cannot
                // come out too short.
                sentAt[i] = clock.elapsed();
                socket->write("GET / HTTP/1.1\r\n\r\n");
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(!answeredAt.contains(-1), delayMs + 10000);
        for (int i = 0; i < requests; ++i) {
            const qint64 waited = answeredAt[i] - sentAt[i];
            // Whole milliseconds are enough: both times are rounded down, so a true wait of at
            // least 300 ms, say from 10.9 to 310.9, still gives 300. A timer 5 % early would show
            // as up to 105 ms missing from 2100.
            QVERIFY2(waited >= delayMs,
                     qPrintable(QStringLiteral("request %1 answered after %2 ms").arg(i).arg(waited)));
        }
    }
};

// Provides the event loop that sockets and timers need, without requiring a display.
QTEST_GUILESS_MAIN(TestScriptedHttpServer)
#include "tst_scriptedhttpserver.moc"
