/*
 * Drives a real APIClient against a local service that carries out a creation request but drops
 * the reply. The test signs in and uploads one small file first, then arms the fault, so only the
 * creation meets it. The service's request log shows how often the client sent, and the account's
 * transfer list shows how many transfers came of it.
 */
#include "coroutest.h"
#include "localservice.h"
#include "services/apiclient.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"
#include "watchdog.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace corvex::test;

// Creating the transfer against the local service when its answer is lost on the way.
class TestTransferCreation : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_dir;

    qsizetype creationRequests()
    {
        // The log is not reset in this class, so the count covers the whole run; the expected 1
        // and 2 hold because one test alone creates transfers.
        const QJsonArray requests = m_service.requests();
        return std::count_if(requests.begin(), requests.end(), [](const QJsonValue& request) {
            return request[u"path"].toString() == u"/api/desktop/create_transfer.php";
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start());
    }

    // The connection drops after the service made the transfer, before its answer came: the call fails,
    // nothing sends it again behind the user's back, and the user's retry gets that same transfer.
    void lostAnswerThenRetry()
    {
        Watchdog watchdog(std::chrono::seconds(60));
        const QString token = m_service.signIn(QStringLiteral("retry@example.com"));
        QVERIFY(!token.isEmpty());
        QFile file(m_dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'n'));
        // Closing flushes the 3000 bytes before prepareItems looks at the file.
        file.close();
        APIClient client(m_service.baseUrl());
        ChunkUploader uploader(client);
        const QString sessionId = QStringLiteral("mac_0123456789ABCDEF");
        const QList<UploadedFileResult> files = blockOn(uploader.upload(
            FolderArchiver::prepareItems({QUrl::fromLocalFile(file.fileName())}), sessionId, {}));
        QVERIFY(m_service.addFault(
            {{"path", QStringLiteral("/api/desktop/create_transfer.php")}, {"drop_reply", true}}));

        // Both calls pass the same session id and files, so the second is an exact repeat of the
        // first.
        auto create = [&] {
            return client.createDesktopTransfer(token, sessionId, files, QStringLiteral("notes.txt"), 7,
                                                false);
        };
        try {
            blockOn(create());
            QFAIL("the creation succeeded without its answer");
        } catch (const APIError& error) {
            QCOMPARE(error.kind(), APIError::Kind::networkError);
        }
        // A silent resend by the client would make this 2.
        QCOMPARE(creationRequests(), 1);

        const Transfer transfer = blockOn(create());
        QCOMPARE(transfer.title, u"notes.txt");
        QCOMPARE(creationRequests(), 2);
        // Two requests but one listed transfer, with the id the retry returned: the repeat made no
        // second one.
        const QList<Transfer> listed = blockOn(client.fetchTransfers(token, 5));
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().id, transfer.id);
    }
};

QTEST_GUILESS_MAIN(TestTransferCreation)
#include "tst_transfercreation.moc"
