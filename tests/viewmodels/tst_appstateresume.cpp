// Jobs that go on after a failure, a pause or the end of the app: the record on disk, the files the
// service already assembled never sent again (those whose assemble answer was lost too), one transfer when
// the creation's answer was lost, the resume at start for the same account only, a file changed meanwhile, a
// folder's archive made again, and pause. Against the local service and a real keyring.

#include "appstatefixture.h"
#include "coroutest.h"
#include "models/l10n.h"
#include "platform/keychainservice.h"
#include "services/chunkprotocol.h"
#include "services/folderarchiver.h"
#include "services/uploadjournal.h"
#include "sha256.h"
#include "watchdog.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

// Sizes in the tests are picked by how many chunks they give: 3000 bytes make one chunk, 12 * MiB
// makes two (0 and 1) and 45 * MiB makes five (0 to 4). Changing a size changes the chunk counts
// the tests compare with.
constexpr qint64 MiB = 1024 * 1024;
// Counting the requests to this path is how the tests show that a job made one transfer, however
// often it was stopped and taken up again.
const QString createPath = QStringLiteral("/api/desktop/create_transfer.php");
const QString chunkPath = QLatin1String(chunkprotocol::endpointPath);
using Kind = UploadPhase::Kind;

} // namespace

// The tests share one pattern: service faults stop a job at a known point, destroyState() stands
// for the end of the app, and a second state takes up what the journal and the keyring kept. The
// service and its request log outlive both states, so a count taken at the end covers the whole
// job, before and after the restart.
class TestAppStateResume : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    // Made anew for each test, so the 120 seconds set in init() bound one test and not the whole
    // run.
    std::unique_ptr<Watchdog> m_watchdog;

    // Ends the process with qFatal because QVERIFY leaves a function by a plain return, which one
    // that answers a reference cannot do. The fixture owns the state: the reference is good until
    // destroyState(), and a test must take a new one after that.
    AppState& signedInState(const QString& address = QString::fromLatin1(AppStateFixture::email))
    {
        AppState& state = m_fixture.makeState();
        if (!m_fixture.signIn(state, address))
            qFatal("sign-in failed");
        return state;
    }

    // A new state object on the same keyring and state folder: the app started again.
    AppState& restartedState()
    {
        // Callers destroy the old state first, so that two states never work on the same journal.
        AppState& state = m_fixture.makeState();
        // No sign-in here: the session has to come from the keyring. Only the bootstrap is waited
        // for; a job it resumes may still be running on return, so callers that expect an end wait
        // for ended() themselves.
        blockOn(state.bootstrap());
        return state;
    }

    // True after a failure as well as after a success, so each wait on it is followed by a check
    // of the phase or of the idle snapshot.
    static bool ended(const AppState& state) { return !state.uploads().uploadSnapshot().phase.isActive(); }

    // The second file's assemble never answers: the job stands with its first file confirmed.
    bool standAfterTheFirstFile(AppState& state, const QList<QUrl>& urls)
    {
        // Each fault is used up by one matching request, in the order added. The harmless 1 ms
        // delay takes the first file's assemble, which leaves the stall for the second; without it
        // the first file would hang and nothing would be confirmed.
        if (!m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"delay_ms", 1}}) ||
            !m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"stall", true}}))
            return false;
        state.uploads().uploadURLs(urls);
        // Both conditions are needed. The confirmation must be on disk, as only the journal
        // survives destroyState(), and the second assemble must have gone out, which the first
        // condition alone does not show. The journal is read afresh each time, not the state's
        // memory.
        return waitUntil([&] {
            const std::optional<UploadJobRecord> recorded = UploadJournal().load();
            return recorded && recorded->confirmed.size() == 1 &&
                   m_fixture.chunkRequests(QStringLiteral("assemble")).size() == 2;
        });
    }

    // The chunk uploads the service logged, as "file name/chunk index".
    QStringList chunksSent()
    {
        // Taken from the service's log, so it spans restarts and counts requests that got no
        // answer too. A 12 MiB first.bin sent once gives "first.bin/0" and "first.bin/1"; a chunk
        // sent twice appears twice.
        QStringList sent;
        for (const QJsonObject& request : m_fixture.chunkRequests(QStringLiteral("upload")))
            sent.append(request[u"fields"][u"file_name"].toString() + u'/' +
                        request[u"fields"][u"chunk_index"].toString());
        return sent;
    }

    // One session id for each assemble request that named the file, in the order logged and with
    // repeats kept. The size tells how often the file was assembled, and the values tell whether
    // two attempts shared a session.
    QStringList assemblesOf(const QString& name)
    {
        QStringList found;
        for (const QJsonObject& request : m_fixture.chunkRequests(QStringLiteral("assemble"))) {
            if (request[u"fields"][u"file_name"].toString() == name)
                found.append(request[u"fields"][u"session_id"].toString());
        }
        return found;
    }

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // Started before the reset, so that a hang in the reset is bounded as well.
        m_watchdog = std::make_unique<Watchdog>(120s);
        m_fixture.reset();
    }
    void cleanup()
    {
        // The state goes while the watchdog still runs, so a job that will not stop at teardown is
        // caught too. Qt Test calls cleanup() after a failed check as well, so a test may leave at
        // any point without tidying up.
        m_fixture.destroyState();
        m_watchdog.reset();
    }

    // The first file is assembled, the second one's assemble is refused with a 500, and the retry
    // must finish the same job, not begin a new one.
    void retryAfterAPartialJobSendsNoAssembledFileAgain()
    {
        AppState& state = signedInState();
        const QUrl first = m_fixture.writeFile(QStringLiteral("first.bin"), 12 * MiB);
        const QUrl second = m_fixture.writeFile(QStringLiteral("second.bin"), 3000);
        // Takes the first file's assemble, so that the 500 added next falls on the second file's.
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"delay_ms", 1}}));
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath},
                                              {"action", "assemble"},
                                              {"status", 500},
                                              {"body", R"({"error":"Busy."})"}}));
        state.uploads().uploadURLs({first, second});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Failed);

        // The record holds what finishes the job, and never the session token.
        QFile journal(UploadJournal::defaultPath());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QByteArray bytes = journal.readAll();
        const std::optional<QString> token = KeychainService::loadSessionToken();
        // An empty token would be found in any bytes, and the check after this one would then say
        // nothing about the journal.
        QVERIFY(token && !token->isEmpty());
        QVERIFY(!bytes.contains(token->toUtf8()));
        // Shows that the journal was really read with its contents, without which the missing
        // token would prove nothing.
        QVERIFY(bytes.contains("first.bin"));

        state.uploads().retryLastUpload();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        // Counted over both attempts: one assemble and one upload of each chunk mean that the
        // retry left the first file alone. The second file has two assembles, the refused one and
        // the repeat.
        QCOMPARE(assemblesOf(QStringLiteral("first.bin")).size(), 1);
        QCOMPARE(chunksSent().count(QStringLiteral("first.bin/0")), 1);
        QCOMPARE(chunksSent().count(QStringLiteral("first.bin/1")), 1);
        const QStringList secondAssembles = assemblesOf(QStringLiteral("second.bin"));
        QCOMPARE(secondAssembles.size(), 2);
        QCOMPARE(secondAssembles[1], assemblesOf(QStringLiteral("first.bin")).first()); // the same session
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        QCOMPARE(state.recentTransfers().transfers().first().filesCount, 2);
        // A finished job leaves no record; one left behind would be taken up again at the next
        // start.
        QVERIFY(!QFile::exists(UploadJournal::defaultPath()));
    }

    void restartGoesOnByItself()
    {
        m_fixture.writeFile(QStringLiteral("album/a.jpg"), 5000);
        m_fixture.writeFile(QStringLiteral("album/b.jpg"), 7000);
        const QUrl folder = QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("album")));
        const QUrl file = m_fixture.writeFile(QStringLiteral("notes.bin"), 12 * MiB);
        // The order matters: the plain file comes first and is confirmed, so the folder's archive
        // is the one whose assemble hangs.
        QVERIFY(standAfterTheFirstFile(signedInState(), {file, folder}));
        const QStringList sentBefore = chunksSent();
        m_fixture.destroyState(); // the app ends with the job unfinished
        // The archive has to outlive the state, because the resumed job still needs its bytes.
        QCOMPARE(m_fixture.leftoverArchives().size(), 1);

        // Not restartedState(), because the phases must be watched from before the bootstrap: the
        // job resumes within it, and a later connection could miss the first changes.
        AppState& state = m_fixture.makeState();
        QList<Kind> phases;
        connect(&state.uploads(), &Uploads::uploadSnapshotChanged, this,
                [&] { phases.append(state.uploads().uploadSnapshot().phase.kind()); });
        blockOn(state.bootstrap());
        QVERIFY(waitUntil([&] { return ended(state); }));
        // Under way as a job the user started: the panel, then the tray's ring. The folder's assemble,
        // unanswered, goes again first, and makes the file of the chunks the service holds.
        QVERIFY(phases.contains(Kind::Assembling));
        QVERIFY(m_fixture.titles().contains(QStringLiteral(" 99%")));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("notes.bin (+1)"));
        QCOMPARE(state.recentTransfers().transfers().first().filesCount, 2);
        QCOMPARE(assemblesOf(QStringLiteral("notes.bin")).size(), 1);
        QCOMPARE(chunksSent(), sentBefore); // every chunk was held: nothing went twice
        QVERIFY(!QFile::exists(UploadJournal::defaultPath()));
        // Waited for, since the archive's removal may come after the phase has ended.
        QVERIFY(waitUntil([&] { return m_fixture.leftoverArchives().isEmpty(); }));
    }

    // The app ended after the second file's assemble request went out and before its answer came. The
    // service may have made the file (and dropped its chunks), may hold its chunks still, or may miss some.
    void unansweredAssembleIsAskedAgainFirst_data()
    {
        // The expected values count from the restart on, and the assembles are the second file's
        // alone. With a chunk missing there are two: the refused repeat, then the one that follows
        // the resent chunk 1.
        QTest::addColumn<QString>("service");
        QTest::addColumn<QStringList>("chunksSentAfter");
        QTest::addColumn<int>("assemblesAfter");
        QTest::newRow("made the file") << QStringLiteral("made") << QStringList() << 1;
        QTest::newRow("holds its chunks") << QStringLiteral("held") << QStringList() << 1;
        // No record of the request: the repeat is refused, and the file goes the usual way.
        QTest::newRow("misses a chunk") << QStringLiteral("missing") << QStringList{"second.bin/1"} << 2;
    }
    void unansweredAssembleIsAskedAgainFirst()
    {
        QFETCH(QString, service);
        QFETCH(QStringList, chunksSentAfter);
        QFETCH(int, assemblesAfter);
        const QUrl first = m_fixture.writeFile(QStringLiteral("first.bin"), 3000);
        const QUrl second = m_fixture.writeFile(QStringLiteral("second.bin"), 12 * MiB); // chunks 0 and 1
        AppState& killed = signedInState();
        if (service == u"missing") {
            // The second file's last chunk never arrives; the record then claims its assemble went out.
            QVERIFY(m_fixture.service().addFault(
                {{"path", chunkPath}, {"action", "upload"}, {"chunk_index", 1}, {"stall", true}}));
            killed.uploads().uploadURLs({first, second});
            // Three uploads are first.bin/0, second.bin/0 and the stalled second.bin/1. The fault
            // asks for chunk index 1, which the one-chunk first file does not have, so it cannot
            // be used up early.
            QVERIFY(waitUntil([&] {
                const std::optional<UploadJobRecord> recorded = UploadJournal().load();
                return recorded && recorded->confirmed.size() == 1 &&
                       m_fixture.chunkRequests(QStringLiteral("upload")).size() == 3;
            }));
        } else {
            QVERIFY(standAfterTheFirstFile(killed, {first, second}));
        }
        m_fixture.destroyState();
        // Read once the state is gone, so that no running job can write over the record the test
        // is about to change.
        UploadJobRecord record = *UploadJournal().load();
        const PreparedUploadItem& item = record.items[1];
        if (service == u"missing") {
            // The stalled chunk kept the job from getting as far as this assemble, so the test
            // writes the claim itself. The file id is made up, while the fingerprint comes from
            // the recorded name, size and date and so still fits the file.
            QVERIFY(!record.unansweredAssemble);
            record.unansweredAssemble =
                AssembleRequest{.item = 1,
                                .fileId = QStringLiteral("f1_0badf00d"),
                                .fingerprint = chunkprotocol::computeFingerprint(
                                    item.originalName, item.fileSize, item.modificationDate)};
            QVERIFY(UploadJournal().save(record));
        } else {
            // Recorded before the request went out, with the id the service knows it by.
            QVERIFY(record.unansweredAssemble);
            QCOMPARE(record.unansweredAssemble->item, 1);
            QCOMPARE(
                record.unansweredAssemble->fileId,
                m_fixture.chunkRequests(QStringLiteral("assemble")).last()[u"fields"][u"file_id"].toString());
        }
        // The test sends the recorded request in the app's place while no state exists: the
        // service makes the file and the app never learns of it, just as when the answer is lost.
        if (service == u"made") {
            const AssembleRequest& request = *record.unansweredAssemble;
            blockOn(m_fixture.client().assembleChunks(
                record.sessionId, request.fileId, item.originalName, item.fileSize,
                chunkprotocol::totalChunks(item.fileSize), request.fingerprint));
        }
        // Both counts are taken after the test's own assemble, so that it is not put down to the
        // restarted app. Before the restart second.bin has two assembles in the "made" case, one
        // in "held" and none in "missing".
        const qsizetype sentBefore = chunksSent().size();
        const qsizetype assemblesBefore = assemblesOf(QStringLiteral("second.bin")).size();

        AppState& state = restartedState();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(chunksSent().mid(sentBefore), chunksSentAfter);
        QCOMPARE(assemblesOf(QStringLiteral("second.bin")).size() - assemblesBefore, assemblesAfter);
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        QCOMPARE(state.recentTransfers().transfers().first().filesCount, 2);
        int status = 0;
        // The right counts could hide a file put together wrongly, so the second file (index 1) is
        // fetched and its hash compared with the one on disk.
        const QByteArray downloaded = m_fixture.service().download(
            state.recentTransfers().transfers().first().downloadUrl + QStringLiteral("/1"), &status);
        QCOMPARE(status, 200);
        QCOMPARE(sha256(downloaded), sha256Of(second.toLocalFile()));
        QVERIFY(!QFile::exists(UploadJournal::defaultPath()));
    }

    // The app ended while the transfer's creation request was out: the service made the transfer and its
    // answer was lost, or the request never got to the service. The next start takes the transfer that the
    // list shows, or makes it: one transfer either way, and never one that was listed before the request.
    void unansweredCreationMakesOneTransfer_data()
    {
        // The set of transfers listed before the request is what tells the two "like one before"
        // rows apart: a transfer of the same file is there either way, and it must not be taken
        // for the new one.
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("likeOneBefore"); // the same file sent before, in a transfer of its own
        QTest::newRow("made, answer lost") << true << false;
        QTest::newRow("made, answer lost, a like one before") << true << true;
        QTest::newRow("never reached the service") << false << false;
        QTest::newRow("never reached, a like one before") << false << true;
    }
    void unansweredCreationMakesOneTransfer()
    {
        QFETCH(bool, made);
        QFETCH(bool, likeOneBefore);
        const QUrl file = m_fixture.writeFile(QStringLiteral("report.pdf"), 3000);
        AppState& killed = signedInState();
        QSet<qint64> listedBefore;
        // This upload runs to its end before the creation fault is added, so the fault falls on
        // the second creation. The list is waited for too, because its id is needed for the
        // comparison.
        if (likeOneBefore) {
            killed.uploads().uploadURLs({file});
            QVERIFY(
                waitUntil([&] { return ended(killed) && !killed.recentTransfers().transfers().isEmpty(); }));
            listedBefore = {killed.recentTransfers().transfers().first().id};
        }
        // Made and held back, or held before the service does anything.
        QVERIFY(m_fixture.service().addFault(
            {{"path", createPath}, {made ? QStringLiteral("hold_reply") : QStringLiteral("stall"), true}}));
        killed.uploads().uploadURLs({file});
        QVERIFY(waitUntil([&] {
            // A request without an answer is logged with no status, which toInt() reads as 0. So
            // 200 means that the service made the transfer and holds the reply back, and 0 that it
            // has done nothing yet.
            const QList<QJsonObject> creations = m_fixture.requestsTo(createPath);
            return creations.size() == listedBefore.size() + 1 &&
                   creations.last()[u"status"].toInt() == (made ? 200 : 0);
        }));
        m_fixture.destroyState();
        const std::optional<UploadJobRecord> record = UploadJournal().load();
        QVERIFY(record && record->unansweredCreation);
        QCOMPARE(record->unansweredCreation->listedBefore, listedBefore);
        const qsizetype creationsBefore = m_fixture.requestsTo(createPath).size();

        AppState& state = restartedState();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        // A transfer that was made is found in the list and needs no new request; one that was not
        // is asked for once more.
        QCOMPARE(m_fixture.requestsTo(createPath).size() - creationsBefore, made ? 0 : 1);
        // Asked of the service directly, so that a second transfer the app does not know of would
        // show as well.
        const QList<Transfer> listed =
            blockOn(m_fixture.client().fetchTransfers(*KeychainService::loadSessionToken(), 20));
        QCOMPARE(listed.size(), listedBefore.size() + 1);
        QVERIFY(!listedBefore.contains(listed.first().id));
        QCOMPARE(state.recentTransfers().transfers().first(), listed.first());
        // The link is copied even when the transfer was found in the list and not created by this
        // run.
        QCOMPARE(QGuiApplication::clipboard()->text(), listed.first().downloadUrl);
        QVERIFY(!QFile::exists(UploadJournal::defaultPath()));
    }

    // Files handed to the app as it starts, while the unfinished job resumes, are refused where the user
    // sees it: the resumed job goes on alone.
    void filesHandedInAtLaunchAreNotLostUnseen()
    {
        const QUrl first = m_fixture.writeFile(QStringLiteral("first.bin"), 3000);
        const QUrl second = m_fixture.writeFile(QStringLiteral("second.bin"), 3000);
        QVERIFY(standAfterTheFirstFile(signedInState(), {first, second}));
        m_fixture.destroyState();

        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.service().addFault(
            {{"path", QStringLiteral("/api/desktop/me.php")}, {"delay_ms", 500}}));
        // Not waited for: the 500 ms delay on the account request keeps the bootstrap open while
        // the files are handed in, and the next check makes sure that it is.
        state.bootstrap();
        QVERIFY(state.session().isBootstrapping());
        state.uploads().uploadHandedInURLs({m_fixture.writeFile(QStringLiteral("late.txt"), 10)});
        QVERIFY(waitUntil([&] { return !state.session().isBootstrapping(); }));
        QCOMPARE(state.errorMessage(), L10n::tr("upload_busy_for_drop"));
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        // The title counts the two files of the resumed job alone; late.txt neither joined it nor
        // made a transfer of its own.
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("first.bin (+1)"));
    }

    void removedArchiveIsMadeAgain()
    {
        const QUrl file = m_fixture.writeFile(QStringLiteral("notes.bin"), 3000);
        m_fixture.writeFile(QStringLiteral("album/a.jpg"), 12 * MiB);
        const QUrl folder = QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("album")));
        QVERIFY(standAfterTheFirstFile(signedInState(), {file, folder}));
        m_fixture.destroyState();
        const QStringList sentBefore = chunksSent();
        // Done between the two states, when nothing has the archive open. The album itself stays,
        // so the archive can be made from it again.
        QVERIFY(QDir(FolderArchiver::uploadsFolderPath()).removeRecursively());

        AppState& state = restartedState();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        QCOMPARE(state.recentTransfers().transfers().first().filesCount, 2);
        // The archive made again is the same bytes: the service held all its chunks.
        QCOMPARE(chunksSent(), sentBefore);
    }

    void fileChangedMeanwhileFailsAndRetryStartsOver()
    {
        const QUrl first = m_fixture.writeFile(QStringLiteral("first.bin"), 3000);
        const QUrl second = m_fixture.writeFile(QStringLiteral("second.bin"), 12 * MiB);
        QVERIFY(standAfterTheFirstFile(signedInState(), {first, second}));
        m_fixture.destroyState();
        // Four more bytes change both the size and the modification date held in the record. The
        // file is closed before the restart so that the bytes are on disk when the new state
        // looks.
        QFile changed(m_fixture.filePath(QStringLiteral("second.bin")));
        QVERIFY(changed.open(QIODevice::Append));
        changed.write("more");
        changed.close();

        AppState& state = restartedState();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Failed);
        QCOMPARE(state.uploads().uploadSnapshot().phase.message(),
                 QStringLiteral("The file \u201csecond.bin\u201d changed during the upload."));
        QVERIFY(state.uploads().uploadSnapshot().canRetry);

        state.uploads().retryLastUpload();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        const QStringList sessions = assemblesOf(QStringLiteral("first.bin"));
        QCOMPARE(sessions.size(), 2); // a fresh job: a new session from the same files
        QVERIFY(sessions[0] != sessions[1]);
        // The failed job stopped before it asked for a transfer, so the only creation is the
        // retry's.
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
    }

    void jobOfAnotherAccountIsDropped()
    {
        const QUrl first = m_fixture.writeFile(QStringLiteral("first.bin"), 3000);
        const QUrl second = m_fixture.writeFile(QStringLiteral("second.bin"), 3000);
        QVERIFY(standAfterTheFirstFile(signedInState(), {first, second}));
        m_fixture.destroyState();
        // Signing in sends requests of its own, so the loop at the end looks from here on and
        // forbids only those to the chunk path.
        const qsizetype requestsBefore = m_fixture.service().requests().size();

        // Has to be set before the sign-in, during which the job is dropped. Qt Test also fails
        // the test if the warning never comes, so this line is a check too.
        QTest::ignoreMessage(QtWarningMsg,
                             "upload: the unfinished job belongs to another account; it is dropped");
        AppState& state = signedInState(QStringLiteral("bob@example.com"));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QVERIFY(!QFile::exists(UploadJournal::defaultPath()));
        for (qsizetype i = requestsBefore; i < m_fixture.service().requests().size(); ++i)
            QVERIFY(m_fixture.service().requests()[i][u"path"].toString() != chunkPath);
    }

    void pauseLetsChunksInFlightFinishAndSurvivesARestart()
    {
        AppState& state = signedInState();
        const QUrl file = m_fixture.writeFile(QStringLiteral("big.bin"), 45 * MiB); // chunks 0 to 4
        // The delays keep chunks 0 to 2 under way long enough for the pause to fall while they are
        // in flight.
        for (int chunk = 0; chunk < 3; ++chunk) {
            QVERIFY(m_fixture.service().addFault(
                {{"path", chunkPath}, {"action", "upload"}, {"chunk_index", chunk}, {"delay_ms", 1500}}));
        }
        state.uploads().uploadURLs({file});
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().phase.kind() == Kind::Uploading; }));
        state.uploads().pauseUpload();
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Paused);
        // The pause can come before all three requests are logged and before the record is
        // written, so both are waited for.
        QVERIFY(waitUntil([&] {
            const std::optional<UploadJobRecord> recorded = UploadJournal().load();
            return recorded && recorded->paused &&
                   m_fixture.chunkRequests(QStringLiteral("upload")).size() == 3;
        }));
        // The three in flight finished; none started after them.
        QVERIFY(waitUntil([&] {
            const QList<QJsonObject> chunks = m_fixture.chunkRequests(QStringLiteral("upload"));
            return std::all_of(chunks.cbegin(), chunks.cend(),
                               [](const QJsonObject& chunk) { return chunk[u"status"].toInt() == 200; });
        }));
        QStringList inFlight = chunksSent(); // in the order they finished
        inFlight.sort();
        QCOMPARE(inFlight, (QStringList{"big.bin/0", "big.bin/1", "big.bin/2"}));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Paused);
        m_fixture.destroyState();

        AppState& restarted = restartedState();
        QCOMPARE(restarted.uploads().uploadSnapshot().phase.kind(), Kind::Paused);
        QCOMPARE(restarted.uploads().uploadSnapshot().currentFileName, QStringLiteral("big.bin"));
        QCOMPARE(m_fixture.titles().last(), QStringLiteral(" 0%")); // the tray keeps its ring
        // A paused job stays paused over the restart: starting the app sent no chunk.
        QCOMPARE(m_fixture.chunkRequests(QStringLiteral("upload")).size(), 3);

        restarted.uploads().resumeUpload();
        QVERIFY(waitUntil([&] { return ended(restarted); }));
        QCOMPARE(restarted.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QStringList sent = chunksSent();
        sent.sort();
        // Compared as a sorted list with repeats kept, so a chunk sent again after the resume
        // would show, as would one left out.
        QCOMPARE(sent, (QStringList{"big.bin/0", "big.bin/1", "big.bin/2", "big.bin/3", "big.bin/4"}));
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
    }

    // A folder is used so that there is an archive to clear away, and chunk 0 is delayed so that
    // the pause comes before the upload is over.
    void cancelWhilePausedEndsTheJob()
    {
        AppState& state = signedInState();
        QVERIFY(m_fixture.service().addFault(
            {{"path", chunkPath}, {"action", "upload"}, {"chunk_index", 0}, {"delay_ms", 500}}));
        m_fixture.writeFile(QStringLiteral("album/a.jpg"), 12 * MiB);
        state.uploads().uploadURLs({QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("album")))});
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().phase.kind() == Kind::Uploading; }));
        state.uploads().pauseUpload();
        QVERIFY(waitUntil([&] {
            const std::optional<UploadJobRecord> recorded = UploadJournal().load();
            return recorded && recorded->paused &&
                   m_fixture.chunkRequests(QStringLiteral("upload")).size() == 2;
        }));
        state.uploads().cancelUpload();
        // Checked with no wait: the snapshot and the journal must be cleared by the time
        // cancelUpload() returns. Only the archive may take longer.
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QVERIFY(!QFile::exists(UploadJournal::defaultPath()));
        QVERIFY(waitUntil([&] { return m_fixture.leftoverArchives().isEmpty(); }));
        QVERIFY(m_fixture.titles().last() == QStringLiteral("<none>"));
    }
};

// Creates the application object that the clipboard and the event loop behind the waits need.
QTEST_MAIN(TestAppStateResume)
#include "tst_appstateresume.moc"
