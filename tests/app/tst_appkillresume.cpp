// The tray app killed with SIGKILL at points all over a job of several files and a folder, then started
// again with nothing on its command line: it goes on by itself and finishes. A kill lands after some chunks
// went through, inside a file's assemble request once the service made the file, or inside the transfer's
// creation, before or after the service made the transfer (the service holds the request or its answer
// back until the kill). Checked on the service's request log and by download: every file is its source
// (sha256), the run after the kill sends no chunk again but those the killed run had in flight, no chunk of
// a file the service assembled (even one whose answer the kill cut off), and exactly one transfer is made.
// `make test` kills twice, at fixed points inside an assemble and inside the creation; CORVEX_APP_KILLS sets
// a number of kills at points drawn with CORVEX_APP_KILL_SEED (default 0), as `make killresume` does.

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

#include <algorithm>
#include <array>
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

// Where one kill lands.
struct KillPoint
{
    enum class Kind
    {
        afterChunks,    // once `at` chunk uploads reached the service
        insideAssemble, // inside assemble request `at` (from 0), the file made, its answer held back
        beforeCreation, // inside the creation request, held before the service made anything
        afterCreation,  // inside the creation request, the transfer made, its answer held back
    };
    Kind kind = Kind::afterChunks;
    qint64 at = 0;

    bool inCreation() const { return kind == Kind::beforeCreation || kind == Kind::afterCreation; }

    QString description() const
    {
        switch (kind) {
        case Kind::afterChunks:
            return QStringLiteral("after %1 chunk(s)").arg(at);
        case Kind::insideAssemble:
            return QStringLiteral("inside assemble %1, the file made").arg(at + 1);
        case Kind::beforeCreation:
            return QStringLiteral("inside the creation, before the service made it");
        case Kind::afterCreation:
            return QStringLiteral("inside the creation, the transfer made");
        }
        Q_UNREACHABLE();
    }
};

// Drawn in turn from each part of the job, so that every part gets its share of kills: chunks twice as
// often as the rest.
KillPoint drawKillPoint(int round, qint64 totalChunks, qint64 files, std::mt19937_64& random)
{
    auto below = [&random](qint64 end) { return std::uniform_int_distribution<qint64>(0, end - 1)(random); };
    switch (round % 4) {
    case 1:
        return {KillPoint::Kind::insideAssemble, below(files)};
    case 3:
        return {below(2) ? KillPoint::Kind::afterCreation : KillPoint::Kind::beforeCreation};
    default:
        return {KillPoint::Kind::afterChunks, below(totalChunks)};
    }
}

// One chunk as the service's log names it: "file name/chunk index".
QString chunkKey(const QJsonObject& request)
{
    return request[u"fields"][u"file_name"].toString() + u'/' + request[u"fields"][u"chunk_index"].toString();
}

} // namespace

Q_DECLARE_METATYPE(KillPoint)

class TestAppKillResume : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_work;
    // What the service must end up holding, and what it took so far.
    QList<QByteArray> m_digests;
    qint64 m_totalChunks = 0;
    int m_kills = 0;
    int m_killsInCreation = 0;
    int m_finished = 0;
    int m_matching = 0;
    int m_resentInFlight = 0;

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

    QStringList sources() const
    {
        return {path(QStringLiteral("sources/first.bin")), path(QStringLiteral("sources/Album")),
                path(QStringLiteral("sources/last.bin"))};
    }

    QString journalPath() const { return path(QStringLiteral("state/corvex/upload-job.json")); }

    // The creation requests the service carried out.
    qsizetype madeTransfers() const
    {
        const QList<QJsonObject> creations = requests(createPath);
        return std::count_if(creations.cbegin(), creations.cend(),
                             [](const QJsonObject& request) { return request[u"status"].toInt() == 200; });
    }

    // Queues the faults that hold the job at the point until the kill.
    bool holdAt(const KillPoint& point)
    {
        switch (point.kind) {
        case KillPoint::Kind::afterChunks:
            return true;
        case KillPoint::Kind::insideAssemble:
            // The assembles before it pass untouched.
            return (point.at == 0 || m_service.addFault({{"path", chunkPath},
                                                         {"action", "assemble"},
                                                         {"delay_ms", 1},
                                                         {"count", point.at}})) &&
                   m_service.addFault({{"path", chunkPath}, {"action", "assemble"}, {"hold_reply", true}});
        case KillPoint::Kind::beforeCreation:
            return m_service.addFault({{"path", createPath}, {"stall", true}});
        case KillPoint::Kind::afterCreation:
            return m_service.addFault({{"path", createPath}, {"hold_reply", true}});
        }
        Q_UNREACHABLE();
    }

    // The job got to the point: the requests are in the log, those held back carried out if they are to be.
    bool reached(const KillPoint& point) const
    {
        if (!QFile::exists(journalPath()))
            return false;
        switch (point.kind) {
        case KillPoint::Kind::afterChunks:
            return requests(chunkPath, QStringLiteral("upload")).size() >= point.at;
        case KillPoint::Kind::insideAssemble: {
            const QList<QJsonObject> assembles = requests(chunkPath, QStringLiteral("assemble"));
            return assembles.size() == point.at + 1 && assembles.last()[u"status"].toInt() == 200;
        }
        case KillPoint::Kind::beforeCreation:
            return !requests(createPath).isEmpty();
        case KillPoint::Kind::afterCreation:
            return madeTransfers() == 1;
        }
        Q_UNREACHABLE();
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
        // What the service must end up holding: the files, and the folder's archive as the app makes it.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("reference-cache"))));
        for (const QString& source : sources()) {
            const QList<PreparedUploadItem> items =
                FolderArchiver::prepareItems({QUrl::fromLocalFile(source)});
            QCOMPARE(items.size(), 1);
            m_digests.append(sha256Of(items.first().fileURL.toLocalFile()));
            m_totalChunks += chunkprotocol::totalChunks(items.first().fileSize);
            FolderArchiver::cleanup(items);
        }
    }

    void cleanupTestCase()
    {
        qInfo().noquote() << QStringLiteral(
                                 "%1 kill(s), %2 inside the creation: %3 finished by themselves, %4 "
                                 "of %5 files match by sha256, %6 chunk(s) in flight sent again, "
                                 "no assembled file sent again, one transfer each")
                                 .arg(m_kills)
                                 .arg(m_killsInCreation)
                                 .arg(m_finished)
                                 .arg(m_matching)
                                 .arg(m_kills * m_digests.size())
                                 .arg(m_resentInFlight);
    }

    // One row a kill, each with a time limit of its own.
    void killedAnywhereFinishesByItself_data()
    {
        QTest::addColumn<KillPoint>("point");
        const bool drawn = qEnvironmentVariableIsSet("CORVEX_APP_KILLS");
        const int kills = drawn ? qEnvironmentVariableIntValue("CORVEX_APP_KILLS") : 2;
        std::mt19937_64 random(quint64(qEnvironmentVariableIntValue("CORVEX_APP_KILL_SEED")) + 1);
        for (int round = 0; round < kills; ++round) {
            const KillPoint point = drawn ? drawKillPoint(round, m_totalChunks, m_digests.size(), random)
                                          : std::array{KillPoint{KillPoint::Kind::insideAssemble, 1},
                                                       KillPoint{KillPoint::Kind::afterCreation}}[round % 2];
            QTest::addRow("kill %d, %s", round + 1, qPrintable(point.description())) << point;
        }
    }
    void killedAnywhereFinishesByItself()
    {
        QFETCH(KillPoint, point);
        const Watchdog watchdog(std::chrono::seconds(210));
        const QStringList sources = this->sources();
        ++m_kills;
        m_service.reset();
        const QString token = m_service.signIn(email);
        QVERIFY(!token.isEmpty());
        KeychainService::saveSessionToken(token, email);
        QVERIFY(holdAt(point));
        {
            CorvexProcess killed(m_service.baseUrl());
            startApp(killed, sources);
            QVERIFY2(waitUntil([&] { return reached(point); }, 120s), "the job never got that far");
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
        QVERIFY2(waitUntil([&] { return madeTransfers() > 0 && !QFile::exists(journalPath()); }, 120s),
                 "the job did not finish by itself");
        QVERIFY(resumed.stop());
        ++m_finished;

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
                     qPrintable(QStringLiteral("an assembled file was sent again: %1 (status %2)")
                                    .arg(chunkKey(all[i]))
                                    .arg(all[i][u"status"].toInt()) +
                                u'\n' + log.join(u'\n')));
            if (sentBefore.contains(chunkKey(all[i])))
                resent.append(chunkKey(all[i]));
        }
        QVERIFY2(resent.size() <= ChunkUploader::maxChunksInFlight, qPrintable(resent.join(u", ")));
        m_resentInFlight += resent.size();
        // The service answers a repeated creation with the transfer it made, so a second transfer shows as a
        // second creation request that it carried out.
        QVERIFY2(madeTransfers() == 1,
                 qPrintable(QStringLiteral("%1 creation requests carried out").arg(madeTransfers())));

        APIClient client(m_service.baseUrl());
        const QList<Transfer> transfers = blockOn(client.fetchTransfers(token, 5));
        QCOMPARE(transfers.size(), 1);
        QCOMPARE(transfers.first().filesCount, sources.size());
        for (qsizetype file = 0; file < m_digests.size(); ++file) {
            int status = 0;
            const QByteArray downloaded =
                m_service.download(transfers.first().downloadUrl + u'/' + QString::number(file), &status);
            QCOMPARE(status, 200);
            QCOMPARE(sha256(downloaded), m_digests[file]);
            ++m_matching;
        }
        m_killsInCreation += point.inCreation();
        qInfo().noquote() << QStringLiteral("finished, %1 sent again of those in flight, %2 creation "
                                            "request(s) sent, sha256 matches")
                                 .arg(resent.size())
                                 .arg(requests(createPath).size());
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
