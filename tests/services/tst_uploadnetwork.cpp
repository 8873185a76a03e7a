#include "coroutest.h"
#include "localservice.h"
#include "services/apiclient.h"
#include "services/chunkprotocol.h"
#include "services/chunkuploader.h"
#include "services/failuredescription.h"
#include "sha256.h"
#include "testcertificates.h"
#include "tinyproxy.h"
#include "tlsfrontend.h"
#include "uploadjob.h"
#include "watchdog.h"

#include <QJsonArray>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace corvex::test;

Q_DECLARE_METATYPE(corvex::test::TestCertificates::Server)

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QString sessionId = QStringLiteral("mac_00112233AABBCCDD");
const QList<QByteArray> proxyVariables = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                          "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

} // namespace

// Uploads through what stands between users and the service: proxies from the environment, with and
// without credentials, and TLS front ends, whose certificates are checked against the application's
// trust store.
class TestUploadNetwork : public QObject
{
    Q_OBJECT

    LocalService m_service;
    TestCertificates m_certificates;
    QTemporaryDir m_dir;
    std::unique_ptr<Watchdog> m_watchdog;

    PreparedUploadItem writeItem(qint64 size)
    {
        return writeUploadItem(m_dir.filePath(QStringLiteral("upload.bin")), size);
    }

    JobOutcome upload(const QUrl& baseUrl, const PreparedUploadItem& item)
    {
        APIClient client(baseUrl);
        ChunkUploader uploader(client);
        uploader.setRetryDelay(std::chrono::milliseconds(10));
        return blockOn(runJob(&uploader, {item}, sessionId));
    }

    // The service's download of the uploaded file, straight from the service.
    QByteArray download(const QList<UploadedFileResult>& results)
    {
        const QString token = m_service.signIn(QStringLiteral("network@example.com"));
        APIClient client(m_service.baseUrl());
        const Transfer transfer =
            blockOn(client.createDesktopTransfer(token, sessionId, results, std::nullopt, 7, false));
        int status = 0;
        const QByteArray body = m_service.download(transfer.downloadUrl + QStringLiteral("/0"), &status);
        return status == 200 ? body : QByteArray();
    }

    // The chunk requests the service logged, and of the job's other calls their actions.
    QList<QJsonObject> chunkRequests(QStringList* otherActions = nullptr)
    {
        QList<QJsonObject> chunks;
        const QJsonArray requests = m_service.requests();
        for (const QJsonValue& value : requests) {
            const QJsonObject request = value.toObject();
            if (request[u"path"].toString() != QLatin1String(chunkprotocol::endpointPath))
                continue;
            const QString action = request[u"fields"][u"action"].toString();
            if (action == u"upload")
                chunks.append(request);
            else if (otherActions)
                otherActions->append(action);
        }
        return chunks;
    }

    static void clearProxies()
    {
        for (const QByteArray& name : proxyVariables)
            qunsetenv(name.constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start());
        QVERIFY(m_certificates.create());
        // The standard way for a Qt application: the test's authority joins the default configuration,
        // which the service client's requests and the chunk requests both trust.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(m_certificates.authority());
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void init()
    {
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(120));
        clearProxies();
        m_service.reset();
    }

    void cleanup()
    {
        clearProxies();
        m_watchdog.reset();
    }

    // Chunks go through the proxy the environment names, over plain HTTP or tunnelled TLS, with the
    // proxy's credentials when it asks for some; a host in no_proxy is reached directly. The service gets
    // every byte either way.
    void chunksPassThroughTheProxy_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("bypassed");

        QTest::newRow("http") << QString() << false << false;
        QTest::newRow("http, proxy credentials") << QStringLiteral("corvex") << false << false;
        QTest::newRow("https tunnelled, proxy credentials") << QStringLiteral("corvex") << true << false;
        QTest::newRow("http, host in no_proxy") << QString() << false << true;
        QTest::newRow("https, host in no_proxy") << QStringLiteral("corvex") << true << true;
    }

    void chunksPassThroughTheProxy()
    {
        QFETCH(QString, user);
        QFETCH(bool, tls);
        QFETCH(bool, bypassed);
        TinyProxy proxy;
        QVERIFY(proxy.start(user, user.isEmpty() ? QString() : QStringLiteral("s3cret-pass")));
        TlsFrontEnd frontEnd(quint16(m_service.baseUrl().port()));
        frontEnd.setCertificate(m_certificates.server(TestCertificates::Server::Trusted),
                                m_certificates.key());
        QVERIFY(frontEnd.listen());
        const QUrl baseUrl =
            tls ? QUrl(QStringLiteral("https://127.0.0.1:%1").arg(frontEnd.port())) : m_service.baseUrl();
        qputenv(tls ? "https_proxy" : "http_proxy", proxy.url().toEncoded());
        if (bypassed)
            qputenv("no_proxy", "localhost,127.0.0.1");

        const PreparedUploadItem item = writeItem(12 * MiB + 5);
        const JobOutcome outcome = upload(baseUrl, item);
        QVERIFY2(!outcome.error, qPrintable(outcome.error ? describeFailure(outcome.error) : QString()));
        QCOMPARE(outcome.results.size(), 1);

        const QList<QJsonObject> chunks = chunkRequests();
        QCOMPARE(chunks.size(), 2);
        for (const QJsonObject& chunk : chunks) {
            // A tunnel passes the request untouched: there, the proxy's own log tells.
            const bool viaProxy = chunk[u"headers"][u"via"].toString().contains(u"tinyproxy");
            QCOMPARE(viaProxy, !bypassed && !tls);
        }
        const QString log = proxy.log();
        const QString tunnel = QStringLiteral("CONNECT 127.0.0.1:%1").arg(frontEnd.port());
        QCOMPARE(log.contains(tunnel), !bypassed && tls);
        QCOMPARE(log.contains(QStringLiteral("POST http://127.0.0.1")), !bypassed && !tls);
        if (tls)
            QVERIFY(frontEnd.connections >= 2); // the client's and the chunks'

        QFile source(item.fileURL.toLocalFile());
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(download(outcome.results)), sha256(source.readAll()));
    }

    // The probe gets through; the chunk requests then meet a certificate for another name, or one no
    // trusted authority signed. The job fails saying so, and no chunk reaches the service.
    void certificateThatFailsTheCheckSendsNoChunk_data()
    {
        QTest::addColumn<TestCertificates::Server>("later");
        QTest::addColumn<QString>("problem");
        QTest::newRow("another name") << TestCertificates::Server::OtherName << QStringLiteral("name");
        QTest::newRow("untrusted") << TestCertificates::Server::Untrusted << QStringLiteral("self-signed");
    }

    void certificateThatFailsTheCheckSendsNoChunk()
    {
        QFETCH(TestCertificates::Server, later);
        QFETCH(QString, problem);
        TlsFrontEnd frontEnd(quint16(m_service.baseUrl().port()));
        frontEnd.setCertificate(m_certificates.server(TestCertificates::Server::Trusted),
                                m_certificates.key());
        frontEnd.setLaterCertificate(m_certificates.server(later));
        QVERIFY(frontEnd.listen());

        const JobOutcome outcome =
            upload(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(frontEnd.port())), writeItem(MiB));
        const std::optional<APIError> error = outcome.failure<APIError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::networkError);
        const QString message = error->errorDescription();
        QVERIFY2(message.startsWith(u"The certificate of \u201c127.0.0.1\u201d could not be verified: ") &&
                     message.contains(problem),
                 qPrintable(message));
        QStringList otherActions;
        QCOMPARE(chunkRequests(&otherActions).size(), 0);
        QCOMPARE(otherActions, QStringList{QStringLiteral("check")});
    }
};

QTEST_GUILESS_MAIN(TestUploadNetwork)
#include "tst_uploadnetwork.moc"
