// Uploads driven by the state object, end to end: a drop becomes chunks on the local service, a transfer, a
// link on the clipboard, a new first row and a notification; failures, retries, cancellation, a rejected
// session and jobs that overlap. With a real keyring, a fake notification server on a private bus and the
// clipboard of the offscreen platform.

#include "appstatefixture.h"
#include "coroutest.h"
#include "fakenotificationserver.h"
#include "models/l10n.h"
#include "platform/keychainservice.h"
#include "platform/notificationservice.h"
#include "services/apierror.h"
#include "services/chunkprotocol.h"
#include "watchdog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

// Typed as 64-bit so that sizes such as 15 * MiB reach the fixture as qint64 without passing
// through int arithmetic.
constexpr qint64 MiB = 1024 * 1024;
const QString createPath = QStringLiteral("/api/desktop/create_transfer.php");
// Probing, uploading and assembling all go to this one path and differ in their "action" field, so
// faults and request filters below name the action as well when they mean only one of the three.
const QString chunkPath = QLatin1String(chunkprotocol::endpointPath);

using Kind = UploadPhase::Kind;

// The phases the state published, with repeats of the same phase folded into one.
class PhaseRecorder
{
public:
    // Only what is published after construction is recorded, so a recorder has to exist before the
    // upload under test starts. Progress within a phase is folded, but a phase that returns after
    // another is kept: Uploading, Uploading, Assembling, Uploading is stored as three entries.
    explicit PhaseRecorder(AppState& state)
    {
        // The lambda captures this recorder, and m_context is what ties the connection to its
        // lifetime: once the recorder goes out of scope the connection is gone, while the state
        // lives on until cleanup().
        QObject::connect(&state.uploads(), &Uploads::uploadSnapshotChanged, &m_context, [this, &state] {
            const Kind kind = state.uploads().uploadSnapshot().phase.kind();
            if (m_phases.isEmpty() || m_phases.last() != kind)
                m_phases.append(kind);
        });
    }
    const QList<Kind>& phases() const { return m_phases; }

private:
    QObject m_context;
    QList<Kind> m_phases;
};

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

// The fixture and its service are started once and shared by the tests, while the state, the
// notification server and the watchdog are made afresh for each. A test usually plants a fault on
// the service, starts an upload, lets the event loop run in waitUntil() and then compares the
// published snapshot with the requests the service logged. Snapshot checks placed directly after a
// call, with no wait between, require that the change was made synchronously.
class TestAppStateUploads : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    // Owned here: created in init() and deleted in cleanup(), so the list of received
    // notifications starts empty in each test.
    FakeNotificationServer* m_notifications = nullptr;
    std::unique_ptr<Watchdog> m_watchdog;

    // A signed-in state with the list loaded.
    AppState& signedInState()
    {
        // The fixture keeps the state and destroys it in cleanup(), so callers hold a plain
        // reference. A failed sign-in ends the process through qFatal, because QVERIFY can only
        // leave a function that returns nothing.
        AppState& state = m_fixture.makeState();
        if (!m_fixture.signIn(state))
            qFatal("sign-in failed");
        return state;
    }

    // True for a failure as well as for Idle, so a test has to check afterwards which of the two
    // it got. It would also be true before a job begins; waiting on it right after uploadURLs()
    // works because that call publishes Preparing before it returns.
    static bool ended(const AppState& state) { return !state.uploads().uploadSnapshot().phase.isActive(); }

    // Waits until the service has logged `count` chunk uploads.
    bool waitForChunkUploads(qsizetype count)
    {
        // Compares with >= because more than one request may be logged between two polls. A
        // stalled upload counts too, since requests are logged on arrival, which lets the tests
        // act while a chunk is still unanswered.
        return waitUntil([&] { return m_fixture.chunkRequests(QStringLiteral("upload")).size() >= count; });
    }

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // Set up first, so that the rest of init() already runs under the limit.
        m_watchdog = std::make_unique<Watchdog>(120s);
        m_fixture.reset();
        // Started before a test makes its state, so the server is there when the first
        // notification is posted.
        m_notifications = new FakeNotificationServer;
        QVERIFY(m_notifications->start());
        // The clipboard belongs to the process and outlives a test; a link left by the previous
        // one could otherwise pass for a fresh copy.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        // The state goes first, while the notification server it may post to still exists. The
        // watchdog goes last, so a hang during teardown is covered as well.
        m_fixture.destroyState();
        delete m_notifications;
        m_notifications = nullptr;
        m_watchdog.reset();
    }

    // The full successful path with two dropped items, one of them a folder. It checks the order
    // of phases, the titles, the creation request, the list, the clipboard, the notification and
    // the removal of the folder's archive.
    void fileAndFolderBecomeOneTransfer()
    {
        AppState& state = signedInState();
        state.settings().setRetentionDays(30); // not offered by the free plan: its default goes out instead
        state.settings().setSendEmailReceipt(true);
        // Large enough to need more than one chunk, so that there is progress to report between
        // start and end.
        const QUrl file = m_fixture.writeFile(QStringLiteral("report.bin"), 15 * MiB);
        m_fixture.writeFile(QStringLiteral("photos/a.jpg"), 3000);
        m_fixture.writeFile(QStringLiteral("photos/b.jpg"), 4000);
        // This folder URL ends in a slash, unlike those in the other tests, so both spellings are
        // covered.
        const QUrl folder = QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("photos")) + u'/');
        PhaseRecorder recorder(state);
        // Drops the titles set during sign-in; otherwise titles.first() below would not be the
        // upload's.
        m_fixture.clearTitles();

        state.uploads().uploadURLs({file, folder});
        // No event loop has run since the call, so these three checks show that the first snapshot
        // is complete before uploadURLs() returns.
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Preparing);
        QCOMPARE(state.uploads().uploadSnapshot().currentFileName, QStringLiteral("report.bin"));
        // A folder counts as one item however many files it holds: three files were written, yet
        // the total is 2.
        QCOMPARE(state.uploads().uploadSnapshot().totalFiles, 2);
        QVERIFY(waitUntil([&] { return ended(state); }));

        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        // Uploading and Assembling come once for each item, the file first and then the folder.
        // Finalizing comes a single time, because both items end up in one transfer.
        QCOMPARE(recorder.phases(),
                 (QList<Kind>{Kind::Preparing, Kind::Uploading, Kind::Assembling, Kind::Uploading,
                              Kind::Assembling, Kind::Finalizing, Kind::Idle}));

        // " ...", then the percentages as they grow, " 99%" while assembling, and none at the end.
        const QStringList& titles = m_fixture.titles();
        QCOMPARE(titles.first(), QStringLiteral(" ..."));
        QCOMPARE(titles.last(), QStringLiteral("<none>"));
        QVERIFY(titles.contains(QStringLiteral(" 99%")));
        static const QRegularExpression percentage(QStringLiteral("^ (\\d+)%$"));
        // Starts below zero so that a first title of 0% passes the comparison.
        int lastUploading = -1;
        // Leaves out the first and last titles, which carry no percentage and were checked above.
        for (qsizetype i = 1; i < titles.size() - 1; ++i) {
            const QRegularExpressionMatch match = percentage.match(titles[i]);
            QVERIFY2(match.hasMatch(), qPrintable(titles[i]));
            const int value = match.captured(1).toInt();
            // Assembling the first item shows 99% in the middle of the job, after which the second
            // item goes on from a lower value. With 40, 99, 60, 99 only 40 and 60 are compared,
            // and they pass; comparing the 99 too would make the 60 look like a step back.
            if (value != 99) {
                QVERIFY2(value >= lastUploading, qPrintable(titles.join(u'|')));
                lastUploading = value;
            }
        }

        const QList<QJsonObject> created = m_fixture.requestsTo(createPath);
        QCOMPARE(created.size(), 1);
        // The fields are logged as they were sent, as text, hence the string comparisons for the
        // number and the flag.
        const QJsonObject fields = created[0][u"fields"].toObject();
        // The title is the first item's name plus the number of the others: two items give "(+1)".
        QCOMPARE(fields[u"title"].toString(), QStringLiteral("report.bin (+1)"));
        QCOMPARE(fields[u"retention_days"].toString(), QStringLiteral("7"));
        QCOMPARE(fields[u"send_email_receipt"].toString(), QStringLiteral("true"));
        // The anchors make this a match of the whole id: the prefix, then exactly 16 hexadecimal
        // digits in upper case.
        QVERIFY(fields[u"session_id"].toString().contains(
            QRegularExpression(QStringLiteral("^mac_[0-9A-F]{16}$"))));
        QCOMPARE(state.settings().retentionDays(), 30); // the effective value was not stored

        const Transfer& newest = state.recentTransfers().transfers().first();
        QCOMPARE(newest.title, QStringLiteral("report.bin (+1)"));
        QCOMPARE(newest.filesCount, 2);
        QCOMPARE(clipboardText(), newest.downloadUrl);
        QCOMPARE(state.recentTransfers().copiedTransferId(), newest.id);
        // The folder was sent as an archive on disk, which has to be gone once the job is over.
        QVERIFY(m_fixture.leftoverArchives().isEmpty());

        // The popover was closed: a notification names the transfer.
        QVERIFY(waitUntil([&] { return m_notifications->notifications.size() == 1; }));
        QVERIFY(m_notifications->notifications[0].body.contains(QStringLiteral("report.bin (+1)")));
        // The mark on the copied row clears itself after a while, without any further call.
        QVERIFY(waitUntil([&] { return !state.recentTransfers().copiedTransferId(); }, 10s));
    }

    // Absence is shown by a second upload: the first, with the popover in view, must leave
    // nothing, and the second must produce the only notification.
    void noNotificationWhileThePopoverIsOpen()
    {
        AppState& state = signedInState();
        // Both calls are needed for the popover to count as seen; open alone is not enough, as the
        // next test shows.
        state.onPopoverOpened();
        state.setPopoverActive(true);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("seen.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("seen.txt"));

        // Closing is enough to bring notifications back, with no separate call to mark the popover
        // inactive.
        state.onPopoverClosed();
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("unseen.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        // Messages of one connection arrive in order: had the first been posted, it would be here first.
        QVERIFY(waitUntil([&] { return !m_notifications->notifications.isEmpty(); }));
        // The wait above ends with the first arrival, so this pause gives a surplus notification
        // time to show up before the count is compared.
        QTest::qWait(100);
        QCOMPARE(m_notifications->notifications.size(), 1);
        QVERIFY(m_notifications->notifications[0].body.contains(QStringLiteral("unseen.txt")));
    }

    // The popover stays open while the user works in another window: an upload that ends then is announced.
    void notificationWhileThePopoverIsOpenButNotActive()
    {
        AppState& state = signedInState();
        state.onPopoverOpened();
        state.setPopoverActive(true);
        // The popover is not closed, only made inactive, so this is the one condition that differs
        // from the first upload of the test before.
        state.setPopoverActive(false);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("behind.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QVERIFY(waitUntil([&] { return m_notifications->notifications.size() == 1; }));
        QVERIFY(m_notifications->notifications[0].body.contains(QStringLiteral("behind.txt")));
    }

    // Files handed in while the stored session is being restored wait for it, instead of being parked as if
    // nobody were signed in.
    void dropDuringStartUpWaitsForTheRestoredSession()
    {
        // Puts a valid token of the service into the keyring, as an earlier run would have left
        // it, so that bootstrap() has a session to restore.
        KeychainService::saveSessionToken(
            m_fixture.service().signIn(QString::fromLatin1(AppStateFixture::email)),
            QString::fromLatin1(AppStateFixture::email));
        AppState& state = m_fixture.makeState();
        // Holds back the answer the restoration waits for, which keeps isBootstrapping() true long
        // enough for the drop to land in between.
        QVERIFY(m_fixture.service().addFault(
            {{"path", QStringLiteral("/api/desktop/me.php")}, {"delay_ms", 500}}));
        // Not run through blockOn() as in the signed-out test, since that would return only after
        // the restoration was over.
        state.bootstrap();
        QVERIFY(state.session().isBootstrapping());
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("early.txt"), 10)});
        QVERIFY(state.uploads().pendingUploadURLs().isEmpty());
        QVERIFY(!state.errorMessage());

        QVERIFY(waitUntil([&] { return !state.session().isBootstrapping(); }));
        // The upload has to be under way by the time bootstrapping is seen to be over. Were it
        // still idle here, the wait on ended() below would return at once, before anything was
        // sent.
        QVERIFY(state.uploads().uploadSnapshot().phase.isActive());
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("early.txt"));
        QVERIFY(state.uploads().pendingUploadURLs().isEmpty());
        QVERIFY(!state.errorMessage());
    }

    // Cancelling while the transfer is created ends that call, rather than leave it to make a transfer the
    // next refresh would list.
    void cancelDuringFinalizingAbortsTheCreation()
    {
        AppState& state = signedInState();
        // The service accepts the creation request and never answers it, so the job stays in
        // Finalizing until it is cancelled.
        QVERIFY(m_fixture.service().addFault({{"path", createPath}, {"stall", true}}));
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("unwanted.txt"), 10)});
        // The entry appears when the request arrives and gets its "status" only when the request
        // is over, which the second wait below relies on.
        QVERIFY(waitUntil([&] { return m_fixture.requestsTo(createPath).size() == 1; }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Finalizing);
        state.uploads().cancelUpload();
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());

        // The service holds the request until the client goes away, and logs it then (well before the
        // client's own time-out of a minute).
        QVERIFY(waitUntil([&] { return m_fixture.requestsTo(createPath).first().contains(u"status"); }, 20s));
        // Zero is what the log holds for a request that ended without an answer.
        QCOMPARE(m_fixture.requestsTo(createPath).first()[u"status"].toInt(), 0);
        // Checked again after the aborted call has ended, because its error arrives late and must
        // not turn Idle into Failed.
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QVERIFY(m_fixture.leftoverArchives().isEmpty());
    }

    void optionsOffLeaveClipboardAndNotificationsAlone()
    {
        AppState& state = signedInState();
        state.settings().setAutoCopyLink(false);
        state.settings().setNotifyOnComplete(false);
        // Set after init() cleared the clipboard, so that an unwanted copy would show as a changed
        // text.
        QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
        // Catches a mark on the copied row even if it were set and cleared again before the upload
        // ended.
        QSignalSpy copied(&state.recentTransfers(), &RecentTransfers::copiedTransferIdChanged);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("quiet.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("quiet.txt"));
        QCOMPARE(clipboardText(), QStringLiteral("mine"));
        QCOMPARE(copied.size(), 0);
        // Posted after the upload ended, and messages arrive in order: a notification for
        // quiet.txt would already be in the list when the marker comes in, and the count would be
        // 2.
        blockOn(NotificationService::postUploadCompleted(QStringLiteral("marker")));
        QCOMPARE(m_notifications->notifications.size(), 1); // only the marker
    }

    // The same transfer can come back from a creation when it is already in the list; it then has
    // to move rather than be listed twice.
    void transferAlreadyListedAppearsOnceAtTheFront()
    {
        AppState& state = signedInState();
        const QList<Transfer> existing =
            m_fixture.createTransfers(*KeychainService::loadSessionToken(), 3); // newest last
        // These transfers were made on the service behind the state's back, so the list loaded at
        // sign-in does not hold them yet.
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        QCOMPARE(state.recentTransfers().transfers().size(), 3);
        // The service answers the creation with the oldest of the three.
        const QByteArray reply =
            QJsonDocument(QJsonObject{{"success", true}, {"transfer", existing[0].toJson()}}).toJson();
        // The canned body stands in for the service's own answer, so no fourth transfer comes into
        // play.
        QVERIFY(m_fixture.service().addFault(
            {{"path", createPath}, {"status", 200}, {"body", QString::fromUtf8(reply)}}));

        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("again.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QList<qint64> ids;
        for (const Transfer& transfer : state.recentTransfers().transfers())
            ids.append(transfer.id);
        // The list was newest first, that is indexes 2, 1, 0. The answer names index 0, which
        // moves to the front, and the others keep their order: 0, 2, 1.
        QCOMPARE(ids, (QList<qint64>{existing[0].id, existing[2].id, existing[1].id}));
    }

    void listKeepsFiveAfterAnUpload()
    {
        AppState& state = signedInState();
        m_fixture.createTransfers(*KeychainService::loadSessionToken(), 5);
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        // Copied as an id before the upload, since the row itself is expected to disappear.
        const qint64 oldest = state.recentTransfers().transfers().last().id;
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("sixth.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        // The new row makes six, and the last one is dropped to get back to five.
        QCOMPARE(state.recentTransfers().transfers().size(), 5);
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("sixth.txt"));
        QVERIFY(std::none_of(state.recentTransfers().transfers().cbegin(),
                             state.recentTransfers().transfers().cend(),
                             [&](const Transfer& transfer) { return transfer.id == oldest; }));
    }

    // A drop without a session starts nothing and is kept for later, with a message asking the
    // user to sign in.
    void dropWhileSignedOutIsParkedAndUploadedAfterSignIn()
    {
        AppState& state = m_fixture.makeState();
        // Run to its end, so the drops below meet a state that is known to be signed out rather
        // than one still starting up.
        blockOn(state.bootstrap());
        const QUrl first = m_fixture.writeFile(QStringLiteral("first.txt"), 10);
        const QUrl second = m_fixture.writeFile(QStringLiteral("second.txt"), 10);
        state.uploads().uploadURLs({first});
        state.uploads().uploadURLs({second});
        // The later drop replaces the parked one instead of being added to it, so first.txt is
        // never uploaded.
        QCOMPARE(state.uploads().pendingUploadURLs(), QList<QUrl>{second});
        QCOMPARE(state.errorMessage(), L10n::tr("auth_required_for_drop"));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());

        // The parked list is taken before the upload starts, and the sign-in stays busy until it has.
        std::optional<QList<QUrl>> pendingAtStart;
        connect(&state.uploads(), &Uploads::uploadSnapshotChanged, this, [&] {
            // Only the first Preparing is recorded, so later snapshots cannot overwrite what the
            // list held at the start.
            if (!pendingAtStart && state.uploads().uploadSnapshot().phase.kind() == Kind::Preparing)
                pendingAtStart = state.uploads().pendingUploadURLs();
        });
        QVERIFY(m_fixture.signIn(state));
        // An optional that was never set would not equal an empty list. The check therefore shows
        // two things: the upload had begun before the sign-in returned, and the parked list was
        // empty by then.
        QCOMPARE(pendingAtStart, QList<QUrl>());
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("second.txt"));
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        QVERIFY(!state.errorMessage());
    }

    void sizeLimitFailsBeforeAnyRequest()
    {
        // Set before the sign-in, so that the user the state receives already carries the limit.
        QVERIFY(m_fixture.configureUser({{"max_file_size_bytes", 1000}}));
        AppState& state = signedInState();
        // Each file is within the limit of 1000 bytes, but the sum is not: 600 + 600 = 1200. The
        // limit applies to the whole drop, and the message names that sum.
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("one.txt"), 600),
                                    m_fixture.writeFile(QStringLiteral("two.txt"), 600)});
        QVERIFY(waitUntil([&] { return ended(state); }));

        const UploadProgressSnapshot& snapshot = state.uploads().uploadSnapshot();
        QCOMPARE(snapshot.phase.kind(), Kind::Failed);
        QCOMPARE(snapshot.phase.message(), L10n::fmt("error_file_too_large", Transfer::formatByteCount(1200),
                                                     Transfer::formatByteCount(1000)));
        QVERIFY(snapshot.canRetry);
        // A failure in the check still shows what was dropped: the first name and the full count.
        QCOMPARE(snapshot.currentFileName, QStringLiteral("one.txt"));
        QCOMPARE(snapshot.totalFiles, 2);
        QVERIFY(m_fixture.requestsTo(chunkPath).isEmpty());
        QCOMPARE(m_fixture.titles().last(), QStringLiteral("<none>"));
    }

    void unreadableDropFailsWithItsDescription()
    {
        AppState& state = signedInState();
        // The path is never written, so the job fails on the local file. The wording is left open;
        // only an empty message would be wrong.
        state.uploads().uploadURLs({QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("missing.txt")))});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Failed);
        QVERIFY(!state.uploads().uploadSnapshot().phase.message().isEmpty());
        QCOMPARE(state.uploads().uploadSnapshot().currentFileName, QStringLiteral("missing.txt"));
    }

    void chunkFailingThreeTimesFailsAndRetrySendsOnlyWhatIsMissing()
    {
        AppState& state = signedInState();
        const QUrl file = m_fixture.writeFile(QStringLiteral("big.bin"), 15 * MiB);
        // The fault hits chunk 1 alone and is spent after three answers, which uses up the job's
        // attempts for that chunk. The retry then meets a service that works again.
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath},
                                              {"action", "upload"},
                                              {"chunk_index", 1},
                                              {"count", 3},
                                              {"status", 507},
                                              {"body", R"({"error":"Disk full."})"}}));
        state.uploads().uploadURLs({file});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Failed);
        // The text is taken from the body of the service's answer, not made up from the status
        // code.
        QCOMPARE(state.uploads().uploadSnapshot().phase.message(), QStringLiteral("Disk full."));
        QVERIFY(state.uploads().uploadSnapshot().canRetry);
        QCOMPARE(state.session().isAuthenticated(), true);

        // Marks where the log stands, so that the loop below sees only what the retry sends.
        const qsizetype before = m_fixture.service().requests().size();
        state.uploads().retryLastUpload();
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Preparing);
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("big.bin"));

        QList<QString> retried;
        const QJsonArray requests = m_fixture.service().requests();
        for (qsizetype i = before; i < requests.size(); ++i) {
            const QJsonObject fields = requests[i][u"fields"].toObject();
            if (requests[i][u"path"].toString() == chunkPath && fields[u"action"].toString() == u"upload")
                retried.append(fields[u"chunk_index"].toString());
        }
        // The service already holds the rest of the file, so a single upload is left. It also
        // shows that the three faults were used up before the retry, or chunk 1 would appear more
        // than once.
        QCOMPARE(retried, QList<QString>{QStringLiteral("1")});
    }

    // A lost answer looks like a failure to the client although the transfer exists. A plain
    // repeat would create it twice.
    void retryAfterALostCreationAnswerMakesOneTransfer()
    {
        AppState& state = signedInState();
        m_fixture.writeFile(QStringLiteral("lost/a.txt"), 100);
        const QUrl folder = QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("lost")));
        const QUrl file = m_fixture.writeFile(QStringLiteral("lost.bin"), 12 * MiB);
        // The service creates the transfer, then the connection drops before its answer.
        QVERIFY(m_fixture.service().addFault({{"path", createPath}, {"count", 1}, {"drop_reply", true}}));
        state.uploads().uploadURLs({file, folder});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Failed);
        QVERIFY(state.uploads().uploadSnapshot().canRetry);
        // Counts requests of every action on the chunk path, so the comparison after the retry
        // rules out new probes and assembles as well as uploads.
        const qsizetype chunksBefore = m_fixture.requestsTo(chunkPath).size();

        state.uploads().retryLastUpload();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("lost.bin (+1)"));
        QCOMPARE(state.recentTransfers().transfers().first().filesCount, 2);
        QCOMPARE(m_fixture.requestsTo(chunkPath).size(), chunksBefore); // nothing sent again
        // The retry finds the transfer in the list: no second creation request.
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        // Reloads from the service, because the local list alone could hide a duplicate there.
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        QCOMPARE(state.recentTransfers().transfers().size(), 1); // one transfer on the service
    }

    void retryAfterAFailedAssembleGoesOnInTheSameSession()
    {
        AppState& state = signedInState();
        // Spent by the first assemble, so the one made by the retry goes through.
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"status", 500}}));
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("again.bin"), 100)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Failed);
        state.uploads().retryLastUpload();
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("again.bin"));
        const QList<QJsonObject> assembles = m_fixture.chunkRequests(QStringLiteral("assemble"));
        // One for each job: the failed assemble is not repeated within the first job, only by the
        // retry.
        QCOMPARE(assembles.size(), 2);
        // The files the service holds of the session are its to keep: the job goes on there.
        QCOMPARE(assembles[1][u"fields"][u"session_id"], assembles[0][u"fields"][u"session_id"]);
    }

    void dismissingClearsOnlyAFailure()
    {
        AppState& state = signedInState();
        state.uploads().uploadURLs({QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("missing.txt")))});
        QVERIFY(waitUntil([&] { return ended(state); }));
        state.uploads().dismissFailedUpload();
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());

        // Slows the chunk down so that the job is certain to be active when dismissFailedUpload()
        // is called.
        QVERIFY(
            m_fixture.service().addFault({{"path", chunkPath}, {"action", "upload"}, {"delay_ms", 2000}}));
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("slow.txt"), 10)});
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().phase.kind() == Kind::Uploading; }));
        // A copy, not a reference, or the comparison below would hold the snapshot against itself.
        const UploadProgressSnapshot during = state.uploads().uploadSnapshot();
        state.uploads().dismissFailedUpload();
        QCOMPARE(state.uploads().uploadSnapshot(), during);
        // Lets the job finish, so that it does not run on into cleanup().
        QVERIFY(waitUntil([&] { return ended(state); }));
    }

    // A 401 in the middle of a job is not shown as a failed upload. The job goes back to Idle, the
    // session and its stored token are dropped, and the message appears on the state.
    void sessionRejectedOnAssembleSignsOut()
    {
        AppState& state = signedInState();
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"status", 401}}));
        // The folder is included so that an archive exists, which has to be removed on this way
        // out too.
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("folder/x.txt"), 10),
                                    QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("folder")))});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QVERIFY(!state.session().isAuthenticated());
        QCOMPARE(state.errorMessage(), APIError::unauthorized().errorDescription());
        QVERIFY(!KeychainService::loadSessionToken());
        QCOMPARE(m_fixture.titles().last(), QStringLiteral("<none>"));
        QVERIFY(m_fixture.leftoverArchives().isEmpty());
    }

    void cancelDuringUploadReturnsToIdle()
    {
        AppState& state = signedInState();
        m_fixture.writeFile(QStringLiteral("album/1.jpg"), 12 * MiB);
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath}, {"action", "upload"}, {"stall", true}}));
        // Created before the upload, so that a Failed published only for a moment would still be
        // on record at the end.
        PhaseRecorder recorder(state);
        state.uploads().uploadURLs({QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("album")))});
        QVERIFY(waitForChunkUploads(1));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Uploading);
        // The archive exists while its chunk is under way, which gives the later check for an
        // empty list its meaning.
        QCOMPARE(m_fixture.leftoverArchives().size(), 1);

        state.uploads().cancelUpload();
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(m_fixture.titles().last(), QStringLiteral("<none>"));
        // The job unwinds by itself and takes its archive with it.
        QVERIFY(waitUntil([&] { return m_fixture.leftoverArchives().isEmpty(); }));
        // The cancelled job has removed its archive but may still have something to publish; the
        // pause gives a late Failed the chance to appear.
        QTest::qWait(200);
        QVERIFY(!recorder.phases().contains(Kind::Failed));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QVERIFY(m_fixture.requestsTo(createPath).isEmpty());
    }

    // Cancelled while the first probe is out: the aborted call may end the whole job within the cancel.
    void cancelWhileProbingReturnsToIdle()
    {
        AppState& state = signedInState();
        // Limited to one request, so the probe of the second drop is answered without the delay.
        QVERIFY(m_fixture.service().addFault(
            {{"path", chunkPath}, {"action", "check"}, {"count", 1}, {"delay_ms", 3000}}));
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("probed.txt"), 10)});
        // The first request on the chunk path is the probe, so the cancel below falls before any
        // upload.
        QVERIFY(waitUntil([&] { return !m_fixture.requestsTo(chunkPath).isEmpty(); }));
        state.uploads().cancelUpload();
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QCOMPARE(m_fixture.titles().last(), QStringLiteral("<none>"));

        // A new drop goes through as usual.
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("next.txt"), 10)});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("next.txt"));
    }

    // A drop on the busy popover is ignored without a word (the user sees the upload); files handed in from
    // outside while it runs are refused out loud, or they would vanish unseen.
    void secondUploadDuringUploadIsNotTaken_data()
    {
        QTest::addColumn<bool>("handedIn");
        QTest::newRow("dropped") << false;
        QTest::newRow("handed in") << true;
    }
    void secondUploadDuringUploadIsNotTaken()
    {
        QFETCH(bool, handedIn);
        AppState& state = signedInState();
        // Stalls the first upload only; the retry at the end needs one that is answered.
        QVERIFY(m_fixture.service().addFault(
            {{"path", chunkPath}, {"action", "upload"}, {"count", 1}, {"stall", true}}));
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("kept.txt"), 10)});
        QVERIFY(waitForChunkUploads(1));
        const QList<QUrl> second{m_fixture.writeFile(QStringLiteral("ignored.txt"), 10)};
        if (handedIn)
            state.uploads().uploadHandedInURLs(second);
        else
            state.uploads().uploadURLs(second);
        // The refused files leave the running job as it was, in its phase and in the name it
        // shows.
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Uploading);
        QCOMPARE(state.uploads().uploadSnapshot().currentFileName, QStringLiteral("kept.txt"));
        if (handedIn)
            QCOMPARE(state.errorMessage(), L10n::tr("upload_busy_for_drop"));
        else
            QVERIFY(!state.errorMessage());

        // What a retry sends is the drop that was accepted.
        state.uploads().cancelUpload();
        // A retry is possible after a cancel too, not only after a failure, and uses the URLs of
        // the last accepted drop.
        state.uploads().retryLastUpload();
        QCOMPARE(state.uploads().uploadSnapshot().currentFileName, QStringLiteral("kept.txt"));
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(m_fixture.requestsTo(createPath).size(), 1);
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("kept.txt"));
    }

    void newJobIsUntouchedByACancelledOneStillUnwinding()
    {
        AppState& state = signedInState();
        // Spent on the old job's first chunk, so the new job's chunk 0 is answered normally even
        // though the old one may still be ending.
        QVERIFY(m_fixture.service().addFault(
            {{"path", chunkPath}, {"action", "upload"}, {"chunk_index", 0}, {"count", 1}, {"stall", true}}));
        // A folder gives the old job an archive to remove, so it has work left after the cancel.
        m_fixture.writeFile(QStringLiteral("old/1.bin"), 2 * MiB);
        state.uploads().uploadURLs({QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("old")))});
        QVERIFY(waitForChunkUploads(1));

        state.uploads().cancelUpload();
        m_fixture.clearTitles();
        PhaseRecorder recorder(state);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("new.txt"), 10)});
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), Kind::Preparing);
        QVERIFY(waitUntil([&] { return ended(state); }));

        // An extra Idle or Failed in this list would come from the old job writing over the new
        // one's snapshot.
        QCOMPARE(recorder.phases(), (QList<Kind>{Kind::Preparing, Kind::Uploading, Kind::Assembling,
                                                 Kind::Finalizing, Kind::Idle}));
        QCOMPARE(m_fixture.titles().first(), QStringLiteral(" ..."));
        QCOMPARE(m_fixture.titles().count(QStringLiteral("<none>")), 1); // only at the new job's end
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("new.txt"));
        QCOMPARE(clipboardText(), state.recentTransfers().transfers().first().downloadUrl);
        // The old job still cleans up after itself, although its state is no longer shown.
        QVERIFY(waitUntil([&] { return m_fixture.leftoverArchives().isEmpty(); }));
    }

    // The upload has to stop while the session still exists, so the order of the two steps inside
    // logout() matters, not just the end result.
    void signOutDuringUploadStopsItBeforeClearingTheSession()
    {
        AppState& state = signedInState();
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath}, {"action", "upload"}, {"stall", true}}));
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("interrupted.txt"), 10)});
        QVERIFY(waitForChunkUploads(1));

        std::optional<bool> signedInWhenStopped;
        connect(&state.uploads(), &Uploads::uploadSnapshotChanged, this, [&] {
            // Looks at the session at the moment the snapshot first becomes idle and keeps that
            // answer, since by the end of logout() both have changed and the order can no longer
            // be seen.
            if (!signedInWhenStopped && state.uploads().uploadSnapshot() == UploadProgressSnapshot::idle())
                signedInWhenStopped = state.session().isAuthenticated();
        });
        blockOn(state.session().logout());
        // False would mean the session was cleared first, and an unset value that no idle snapshot
        // was published during the logout; both fail here.
        QCOMPARE(signedInWhenStopped, true);
        QVERIFY(!state.session().isAuthenticated());
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());
        QVERIFY(m_fixture.requestsTo(createPath).isEmpty());
    }
};

// Supplies main() with the application object that the clipboard and the event loop need. The moc
// output is included below it because a class with Q_OBJECT is defined in this source file rather
// than in a header.
QTEST_MAIN(TestAppStateUploads)
#include "tst_appstateuploads.moc"
