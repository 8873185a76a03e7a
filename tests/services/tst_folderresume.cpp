#include "coroutest.h"
#include "localservice.h"
#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkprotocol.h"
#include "services/chunkuploader.h"
#include "sha256.h"
#include "uploadjob.h"
#include "watchdog.h"

#include <QCoroTimer>
#include <QDir>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace corvex::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QString sessionId = QStringLiteral("mac_00112233AABBCCDD");

// One chunk request the service logged: which chunk, its answer (0: the client went away first), and the
// size of its file part.
struct ChunkUpload
{
    qint64 index = -1;
    int status = 0;
    qint64 bytes = 0;

    friend auto operator<=>(const ChunkUpload&, const ChunkUpload&) = default;
};

} // namespace

// A folder's upload cut short and dropped again sends only the chunks the service does not hold yet, as a
// file's does: the folder's second archive is the first one again, name, size and time alike.
class TestFolderResume : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_cache;
    QTemporaryDir m_files;

    // The chunk uploads the service logged from the `from`-th request on, in chunk order.
    QList<ChunkUpload> chunkUploads(qsizetype from = 0)
    {
        QList<ChunkUpload> uploads;
        const QJsonArray requests = m_service.requests();
        for (qsizetype i = from; i < requests.size(); ++i) {
            const QJsonObject request = requests[i].toObject();
            const QJsonObject fields = request[u"fields"].toObject();
            if (request[u"path"].toString() == QLatin1String(chunkprotocol::endpointPath) &&
                fields[u"action"].toString() == u"upload")
                uploads.append({fields[u"chunk_index"].toString().toLongLong(), request[u"status"].toInt(),
                                fields[u"file"][u"size"].toInteger()});
        }
        std::sort(uploads.begin(), uploads.end());
        return uploads;
    }

    // Starts a job and cancels it, as the user would, once the service has stored `stored` chunks and holds
    // the `stalled` others' requests, whole, unanswered. A request shows in the log as soon as it arrives,
    // with its fields once its body is in, and with its status once answered.
    QCoro::Task<JobOutcome> runAndCut(ChunkUploader* uploader, PreparedUploadItem item, qint64 stored,
                                      qint64 stalled)
    {
        QCoro::Task<JobOutcome> job = runJob(uploader, {item}, sessionId);
        for (;;) {
            const QList<ChunkUpload> uploads = chunkUploads();
            const auto storedCount =
                std::count_if(uploads.cbegin(), uploads.cend(),
                              [](const ChunkUpload& upload) { return upload.status == 200; });
            if (storedCount == stored && uploads.size() == stored + stalled)
                break;
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(20);
            co_await tick;
        }
        uploader->cancel();
        co_return co_await std::move(job);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cache.isValid() && m_files.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        QVERIFY(m_service.start());
    }

    void interruptedFolderUploadResumes()
    {
        const Watchdog watchdog(std::chrono::seconds(120));
        // 45 MiB that do not compress, and a little text: an archive of five chunks.
        QRandomGenerator random(45);
        for (int i = 0; i < 9; ++i) {
            QByteArray data(5 * MiB, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
            QDir().mkpath(m_files.filePath(QStringLiteral("Holiday/day %1").arg(i / 3)));
            QFile file(m_files.filePath(QStringLiteral("Holiday/day %1/clip%2.mov").arg(i / 3).arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(data), data.size());
        }
        QFile notes(m_files.filePath(QStringLiteral("Holiday/notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        QVERIFY(notes.write(QByteArray("Beach, then the old town.\n").repeated(1000)) > 0);
        notes.close();
        const QUrl folder = QUrl::fromLocalFile(m_files.filePath(QStringLiteral("Holiday")));

        APIClient client(m_service.baseUrl());
        const PreparedUploadItem first = FolderArchiver::prepareItems({folder}).first();
        const qint64 totalChunks = chunkprotocol::totalChunks(first.fileSize);
        QCOMPARE(totalChunks, 5);
        const QByteArray firstDigest = sha256Of(first.fileURL.toLocalFile());

        // Cut after two chunks: the service holds on to every later one until the job is cancelled.
        for (qint64 chunk = 2; chunk < totalChunks; ++chunk)
            QVERIFY(m_service.addFault({{"path", chunkprotocol::endpointPath},
                                        {"action", "upload"},
                                        {"chunk_index", chunk},
                                        {"stall", true}}));
        {
            ChunkUploader uploader(client);
            const JobOutcome cut = blockOn(runAndCut(&uploader, first, 2, totalChunks - 2));
            QVERIFY(cut.failure<Cancelled>());
        }
        FolderArchiver::cleanup({first});

        // Dropped again: a new archive in a new working folder, the same file for the service.
        const qsizetype logged = m_service.requests().size();
        const PreparedUploadItem second = FolderArchiver::prepareItems({folder}).first();
        QVERIFY(second.fileURL != first.fileURL);
        QCOMPARE(sha256Of(second.fileURL.toLocalFile()), firstDigest);
        ChunkUploader uploader(client);
        QList<UploadProgressSnapshot> snapshots;
        const JobOutcome resumed =
            blockOn(runJob(&uploader, {second}, sessionId,
                           [&](const UploadProgressSnapshot& snapshot) { snapshots.append(snapshot); }));
        QVERIFY(!resumed.error);
        const QList<ChunkUpload> sent = chunkUploads(logged);
        const qint64 lastChunk = second.fileSize - 4 * chunkprotocol::chunkSize;
        const QList<ChunkUpload> missing = {
            {2, 200, chunkprotocol::chunkSize}, {3, 200, chunkprotocol::chunkSize}, {4, 200, lastChunk}};
        QCOMPARE(sent, missing);
        QVERIFY(!snapshots.isEmpty());
        QCOMPARE(snapshots.first().bytesUploaded, 2 * chunkprotocol::chunkSize);

        // What the service assembled is the archive.
        const QString token = m_service.signIn(QStringLiteral("folders@example.com"));
        QVERIFY(!token.isEmpty());
        const Transfer transfer =
            blockOn(client.createDesktopTransfer(token, sessionId, resumed.results, std::nullopt, 7, false));
        int status = 0;
        const QByteArray downloaded =
            m_service.download(transfer.downloadUrl + QStringLiteral("/0"), &status);
        QCOMPARE(status, 200);
        QCOMPARE(downloaded.size(), second.fileSize);
        QCOMPARE(sha256(downloaded), firstDigest);
        FolderArchiver::cleanup({second});
    }
};

QTEST_GUILESS_MAIN(TestFolderResume)
#include "tst_folderresume.moc"
