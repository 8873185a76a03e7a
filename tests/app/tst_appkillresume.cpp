// The tray app killed with SIGKILL at random points of a job of several files and a folder, then started
// again with nothing on its command line: it goes on by itself and finishes. Checked on the service's
// request log and by download: every file is its source (sha256), the run after the kill sends no chunk
// again but those the killed run had in flight, no chunk of a file the service assembled (even one whose
// answer the kill cut off), and one transfer is made. CORVEX_APP_KILLS sets the number of kills (`make
// killresume` runs many), CORVEX_APP_KILL_SEED the kill points (default 0).

#include "coroutest.h"
#include "corvexprocess.h"
#include "localservice.h"
#include "platform/keychainservice.h"
#include "services/apiclient.h"
#include "services/chunkprotocol.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"
#include "sha256.h"
#include "waituntil.h"
#include "watchdog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QString email = QStringLiteral("ann@example.com");
const QString chunkPath = QLatin1String(chunkprotocol::endpointPath);
const QString createPath = QStringLiteral("/api/desktop/create_transfer.php");

// Random bytes, so that the folder's archive stores them as they are and every chunk is a full one.
void writeRandom(const QString& path, qint64 size, quint64 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write a source file");
    std::mt19937_64 random(seed);
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            const quint64 value = random();
            memcpy(block.data() + i, &value, 8);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// One chunk as the service's log names it: "file name/chunk index".
QString chunkKey(const QJsonObject& request)
{
    return request[u"fields"][u"file_name"].toString() + u'/' + request[u"fields"][u"chunk_index"].toString();
}

} // namespace

class TestAppKillResume : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_work;

    QString path(const QString& relative) const { return m_work.filePath(relative); }

    QList<QJsonObject> requests(const QString& requestPath, const QString& action = {}) const
    {
        QList<QJsonObject> found;
        for (const QJsonValue& request : const_cast<LocalService&>(m_service).requests()) {
            if (request[u"path"].toString() == requestPath &&
                (action.isEmpty() || request[u"fields"][u"action"].toString() == action))
                found.append(request.toObject());
        }
        return found;
    }

    void startApp(CorvexProcess& corvex, const QStringList& arguments)
    {
        corvex.setEnvironment(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        corvex.setEnvironment(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        QVERIFY(corvex.start(arguments));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(m_service.start());
        writeRandom(path(QStringLiteral("sources/first.bin")), 25 * MiB, 1);
        writeRandom(path(QStringLiteral("sources/Album/photo.jpg")), 15 * MiB, 2);
        writeRandom(path(QStringLiteral("sources/Album/notes/list.jpg")), 300 * 1024, 3);
        writeRandom(path(QStringLiteral("sources/last.bin")), 12 * MiB, 4);
    }

    void killedAtRandomPointsFinishesByItself()
    {
        const int kills = qEnvironmentVariableIsSet("CORVEX_APP_KILLS")
                              ? qEnvironmentVariableIntValue("CORVEX_APP_KILLS")
                              : 2;
        const Watchdog watchdog(std::chrono::seconds(60 + 150 * kills));
        const QStringList sources = {path(QStringLiteral("sources/first.bin")),
                                     path(QStringLiteral("sources/Album")),
                                     path(QStringLiteral("sources/last.bin"))};
        // What the service must end up holding: the files, and the folder's archive as the app makes it.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("reference-cache"))));
        QList<QByteArray> digests;
        qint64 totalChunks = 0;
        for (const QString& source : sources) {
            const QList<PreparedUploadItem> items =
                FolderArchiver::prepareItems({QUrl::fromLocalFile(source)});
            QCOMPARE(items.size(), 1);
            digests.append(sha256Of(items.first().fileURL.toLocalFile()));
            totalChunks += chunkprotocol::totalChunks(items.first().fileSize);
            FolderArchiver::cleanup(items);
        }
        std::mt19937_64 random(quint64(qEnvironmentVariableIntValue("CORVEX_APP_KILL_SEED")) + 1);
        int resentInFlight = 0;

        for (int round = 0; round < kills; ++round) {
            const QString which = QStringLiteral("kill %1: ").arg(round + 1);
            m_service.reset();
            const QString token = m_service.signIn(email);
            QVERIFY(!token.isEmpty());
            KeychainService::saveSessionToken(token, email);

            // Killed once a random number of chunks went through, from none to all but the last.
            const qint64 killAfter = std::uniform_int_distribution<qint64>(0, totalChunks - 1)(random);
            {
                CorvexProcess killed(m_service.baseUrl());
                startApp(killed, sources);
                QVERIFY2(waitUntil(
                             [&] {
                                 return requests(chunkPath, QStringLiteral("upload")).size() >= killAfter &&
                                        QFile::exists(path(QStringLiteral("state/corvex/upload-job.json")));
                             },
                             120s),
                         qPrintable(which + QStringLiteral("the job never got that far")));
                killed.process().kill();
                QVERIFY(killed.process().waitForFinished());
            }
            QVERIFY(waitForBusNameGone());
            const QList<QJsonObject> before = requests(chunkPath);
            QSet<QString> sentBefore;
            QSet<QString> assembledBefore;
            for (const QJsonObject& request : before) {
                const QString action = request[u"fields"][u"action"].toString();
                if (action == u"upload")
                    sentBefore.insert(chunkKey(request));
                else if (action == u"assemble" && request[u"status"].toInt() == 200)
                    assembledBefore.insert(request[u"fields"][u"file_name"].toString());
            }

            CorvexProcess resumed(m_service.baseUrl());
            startApp(resumed, {});
            QVERIFY2(waitUntil(
                         [&] {
                             return !requests(createPath).isEmpty() &&
                                    requests(createPath).last()[u"status"].toInt() == 200 &&
                                    !QFile::exists(path(QStringLiteral("state/corvex/upload-job.json")));
                         },
                         120s),
                     qPrintable(which + QStringLiteral("the job did not finish by itself")));
            QVERIFY(resumed.stop());

            const QList<QJsonObject> all = requests(chunkPath);
            QStringList log;
            for (qsizetype i = 0; i < all.size(); ++i)
                log.append((i == before.size() ? QStringLiteral("| ") : QString()) +
                           all[i][u"fields"][u"action"].toString() + u' ' + chunkKey(all[i]) + u' ' +
                           all[i][u"fields"][u"session_id"].toString() + u' ' +
                           QString::number(all[i][u"status"].toInt()));
            QStringList resent;
            for (qsizetype i = before.size(); i < all.size(); ++i) {
                if (all[i][u"fields"][u"action"].toString() != u"upload")
                    continue;
                QVERIFY2(!assembledBefore.contains(all[i][u"fields"][u"file_name"].toString()),
                         qPrintable(which +
                                    QStringLiteral("after %1 chunk(s), an assembled file was sent "
                                                   "again: %2 (status %3)")
                                        .arg(killAfter)
                                        .arg(chunkKey(all[i]))
                                        .arg(all[i][u"status"].toInt()) +
                                    u'\n' + log.join(u'\n')));
                if (sentBefore.contains(chunkKey(all[i])))
                    resent.append(chunkKey(all[i]));
            }
            QVERIFY2(resent.size() <= ChunkUploader::maxChunksInFlight,
                     qPrintable(which + resent.join(u", ")));
            resentInFlight += resent.size();
            QCOMPARE(requests(createPath).size(), 1);

            APIClient client(m_service.baseUrl());
            const QList<Transfer> transfers = blockOn(client.fetchTransfers(token, 5));
            QCOMPARE(transfers.size(), 1);
            QCOMPARE(transfers.first().filesCount, sources.size());
            for (qsizetype file = 0; file < digests.size(); ++file) {
                int status = 0;
                const QByteArray downloaded =
                    m_service.download(transfers.first().downloadUrl + u'/' + QString::number(file), &status);
                QCOMPARE(status, 200);
                QCOMPARE(sha256(downloaded), digests[file]);
            }
            qInfo().noquote() << which + QStringLiteral("after %1 chunk(s); %2 sent again of those in flight")
                                             .arg(killAfter)
                                             .arg(resent.size());
        }
        qInfo().noquote() << QStringLiteral("%1 kill(s): all finished by themselves, %2 chunk(s) in flight "
                                            "sent again, no assembled file sent again")
                                 .arg(kills)
                                 .arg(resentInFlight);
    }

private:
    static bool waitForBusNameGone()
    {
        return waitUntil([] {
            return !QDBusConnection::sessionBus()
                        .interface()
                        ->isServiceRegistered(QStringLiteral("com.driftbay.Corvex"))
                        .value();
        });
    }
};

QTEST_MAIN(TestAppKillResume)
#include "tst_appkillresume.moc"
