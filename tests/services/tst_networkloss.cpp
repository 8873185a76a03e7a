#include "services/apierror.h"
#include "services/networkloss.h"
#include "services/sendratecap.h"

#include <QTest>

#include <cerrno>

using namespace corvex;

// The rules an upload's requests go by when the network goes and when bandwidth is capped.
class TestNetworkLoss : public QObject
{
    Q_OBJECT

private slots:
    // What libcurl reports of a chunk request: only a failure that never reached the service is waited
    // out; whatever the service did (a reset, a reply cut short, a bad certificate) is an ordinary failure.
    void chunkRequestOutcomes_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<long>("systemError");
        QTest::addColumn<bool>("unreachable");

        QTest::newRow("host not found") << int(CURLE_COULDNT_RESOLVE_HOST) << 0L << true;
        QTest::newRow("proxy not found") << int(CURLE_COULDNT_RESOLVE_PROXY) << 0L << true;
        QTest::newRow("connection refused") << int(CURLE_COULDNT_CONNECT) << long(ECONNREFUSED) << true;
        QTest::newRow("no route while connecting")
            << int(CURLE_COULDNT_CONNECT) << long(EHOSTUNREACH) << true;
        QTest::newRow("stalled") << int(CURLE_OPERATION_TIMEDOUT) << 0L << true;
        QTest::newRow("send: network unreachable") << int(CURLE_SEND_ERROR) << long(ENETUNREACH) << true;
        QTest::newRow("send: network down") << int(CURLE_SEND_ERROR) << long(ENETDOWN) << true;
        QTest::newRow("receive: no route") << int(CURLE_RECV_ERROR) << long(EHOSTUNREACH) << true;
        QTest::newRow("send: reset by the service") << int(CURLE_SEND_ERROR) << long(ECONNRESET) << false;
        QTest::newRow("send: broken pipe") << int(CURLE_SEND_ERROR) << long(EPIPE) << false;
        QTest::newRow("receive: reset by the service") << int(CURLE_RECV_ERROR) << long(ECONNRESET) << false;
        QTest::newRow("reply") << int(CURLE_OK) << 0L << false;
        QTest::newRow("closed before the reply") << int(CURLE_GOT_NOTHING) << 0L << false;
        QTest::newRow("reply cut short") << int(CURLE_PARTIAL_FILE) << 0L << false;
        QTest::newRow("not HTTP") << int(CURLE_WEIRD_SERVER_REPLY) << 0L << false;
        QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << 0L << false;
        QTest::newRow("TLS handshake") << int(CURLE_SSL_CONNECT_ERROR) << 0L << false;
    }

    void chunkRequestOutcomes()
    {
        QFETCH(int, result);
        QFETCH(long, systemError);
        QFETCH(bool, unreachable);
        QCOMPARE(networkloss::isServiceUnreachable(CURLcode(result), systemError), unreachable);
    }

    // What Qt reports of the service client's calls (the probe of held chunks, the assemble request).
    void serviceCallOutcomes_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<bool>("unreachable");

        QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << true;
        QTest::newRow("host not found") << QNetworkReply::HostNotFoundError << true;
        QTest::newRow("socket time-out") << QNetworkReply::TimeoutError << true;
        QTest::newRow("stall deadline") << QNetworkReply::OperationCanceledError << true;
        QTest::newRow("network session") << QNetworkReply::NetworkSessionFailedError << true;
        QTest::newRow("temporary network failure") << QNetworkReply::TemporaryNetworkFailureError << true;
        QTest::newRow("unnamed socket error") << QNetworkReply::UnknownNetworkError << true;
        QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << true;
        QTest::newRow("proxy not found") << QNetworkReply::ProxyNotFoundError << true;
        QTest::newRow("closed by the service") << QNetworkReply::RemoteHostClosedError << false;
        QTest::newRow("TLS") << QNetworkReply::SslHandshakeFailedError << false;
        QTest::newRow("500") << QNetworkReply::InternalServerError << false;
        QTest::newRow("503") << QNetworkReply::ServiceUnavailableError << false;
        QTest::newRow("404") << QNetworkReply::ContentNotFoundError << false;
        QTest::newRow("403") << QNetworkReply::ContentAccessDenied << false;
        QTest::newRow("protocol") << QNetworkReply::ProtocolFailure << false;
    }

    void serviceCallOutcomes()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(bool, unreachable);
        QCOMPARE(networkloss::isServiceUnreachable(error), unreachable);
    }

    // The errors the uploader decides by: a time-out waits, a status of the service never does.
    void errorsCarryTheRule()
    {
        QVERIFY(APIError::requestTimedOut().isServiceUnreachable());
        QVERIFY(APIError::networkError(QStringLiteral("refused"), true).isServiceUnreachable());
        QVERIFY(!APIError::networkError(QStringLiteral("closed")).isServiceUnreachable());
        QVERIFY(!APIError::serverError(503, QStringLiteral("busy")).isServiceUnreachable());
    }

    // Each request under way gets an equal part of the cap, so the sum is the cap however many run; no
    // part is ever 0, which libcurl would take for no cap at all.
    void capIsShared_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("running");
        QTest::addColumn<qint64>("perRequest");

        QTest::newRow("no cap") << qint64(0) << 3 << qint64(0);
        QTest::newRow("one request") << qint64(20 << 20) << 1 << qint64(20 << 20);
        QTest::newRow("two requests") << qint64(20 << 20) << 2 << qint64(10 << 20);
        QTest::newRow("three requests") << qint64(3 << 20) << 3 << qint64(1 << 20);
        QTest::newRow("none running yet") << qint64(1 << 20) << 0 << qint64(1 << 20);
        QTest::newRow("cap below one byte each") << qint64(2) << 3 << qint64(1);
    }

    void capIsShared()
    {
        QFETCH(qint64, cap);
        QFETCH(int, running);
        QFETCH(qint64, perRequest);
        QCOMPARE(sendratecap::perRequest(cap, running), perRequest);
        QVERIFY(sendratecap::perRequest(cap, running) * std::max(running, 1) <=
                std::max<qint64>(cap, running));
    }
};

QTEST_GUILESS_MAIN(TestNetworkLoss)
#include "tst_networkloss.moc"
