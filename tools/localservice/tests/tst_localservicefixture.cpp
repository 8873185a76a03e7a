/*
 * Runs the LocalService fixture against a service started in each test and checks what integration
 * tests rely on. Every test builds its own LocalService and calls start() first, since the base
 * URL and data directory are read only after it. Together the tests cover sign-in and the code it
 * prints, injected faults and the request record, a restart on the same data, and downloads with
 * their status.
 */
#include "localservice.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace corvex::test;

// The fixture that integration tests use to run the local service.
class TestLocalServiceFixture : public QObject
{
    Q_OBJECT

private slots:
    void startsSignsInAndStopsCleanly()
    {
        LocalService service;
        QVERIFY(service.start());
        QVERIFY(service.baseUrl().port() > 0);
        QVERIFY(QFileInfo(service.dataDir()).isDir());
        QCOMPARE(QFileInfo(service.dataDir()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

        // The address goes in with capitals and the output is searched for its lower-case form, so
        // this also checks that the service normalises it.
        const QString token = service.signIn(QStringLiteral("Fixture@Example.com"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^sign-in code for fixture@example\\.com: \\d{6}$"),
                                   QRegularExpression::MultilineOption)
                    .match(service.output())
                    .hasMatch());
        QVERIFY(!service.output().contains(token));
        QVERIFY(service.stop());
    }

    void faultsRequestsAndReset()
    {
        LocalService service;
        QVERIFY(service.start());
        QVERIFY(service.addFault(
            {{"path", "/api/desktop/me.php"}, {"status", 503}, {"body", "{\"error\":\"down\"}"}}));
        // A status given as a string is refused, so one fault is in force for the request below.
        QVERIFY(!service.addFault({{"path", "/api/desktop/me.php"}, {"status", "503"}}));
        QCOMPARE(service.getJson(QStringLiteral("/api/desktop/me.php")).value("error").toString(),
                 QString("down"));

        // Read before the second getJson(), so the record holds a single request, with the status
        // the fault gave it.
        const QJsonArray requests = service.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0]["path"].toString(), QString("/api/desktop/me.php"));
        QCOMPARE(requests[0]["status"].toInt(), 503);

        // The fault was used up: the real handler answers again.
        QCOMPARE(service.getJson(QStringLiteral("/api/desktop/me.php")).value("error").toString(),
                 QString("Missing session token."));
        service.reset();
        QVERIFY(service.requests().isEmpty());
    }

    void restartKeepsDataDirectoryAndPort()
    {
        LocalService service;
        QVERIFY(service.start());
        const QUrl before = service.baseUrl();
        QVERIFY(!service.signIn(QStringLiteral("a@example.com")).isEmpty());
        QVERIFY(service.restart());
        // Comparing the whole URL covers the port too.
        QCOMPARE(service.baseUrl(), before);
        QVERIFY(QFileInfo::exists(QDir(service.dataDir()).filePath("localservice.sqlite3")));
        QVERIFY(!service.signIn(QStringLiteral("a@example.com")).isEmpty());
    }

    void downloadReportsStatus()
    {
        LocalService service;
        QVERIFY(service.start());
        int status = 0;
        const QByteArray body = service.download(QStringLiteral("/d/nosuchslug/0"), &status);
        QCOMPARE(status, 404);
        QVERIFY(body.contains("\"error\""));
        // download() is given a whole URL here and a bare path above; both forms have to work.
        QCOMPARE(service.download(service.baseUrl().toString() + "/", &status).left(15),
                 QByteArray("<!doctype html>"));
        QCOMPARE(status, 200);
    }
};

QTEST_GUILESS_MAIN(TestLocalServiceFixture)
#include "tst_localservicefixture.moc"
