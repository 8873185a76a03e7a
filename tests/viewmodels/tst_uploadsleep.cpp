// The upload and the system's sleep, with a stand-in logind on a private system bus (with-system-bus): the
// locks an upload holds in each of its phases, a pause before the sleep and the upload going on by itself
// after the wake.

#include "appstatefixture.h"
#include "services/chunkprotocol.h"
#include "viewmodels/appstate.h"
#include "viewmodels/uploadsleepguard.h"
#include "waituntil.h"
#include "watchdog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;
using Kind = UploadPhase::Kind;

// One Inhibit call the stand-in logind served.
struct Lock
{
    QString what;
    QString who;
    QString why;
    QString mode;
    bool open = false;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, Lock& lock)
{
    argument.beginStructure();
    argument >> lock.what >> lock.who >> lock.why >> lock.mode >> lock.open;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const Lock& lock)
{
    argument.beginStructure();
    argument << lock.what << lock.who << lock.why << lock.mode << lock.open;
    argument.endStructure();
    return argument;
}

QDBusMessage fakeLogindCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                          QStringLiteral("/org/freedesktop/login1"),
                                          QStringLiteral("org.corvex.test.FakeLogind"), method);
}

} // namespace

Q_DECLARE_METATYPE(Lock)

class TestUploadSleep : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    std::unique_ptr<Watchdog> m_watchdog;

    static QList<Lock> locks()
    {
        const QDBusMessage reply = QDBusConnection::systemBus().call(fakeLogindCall(QStringLiteral("Locks")));
        if (reply.type() != QDBusMessage::ReplyMessage)
            qFatal("the stand-in logind did not answer");
        return qdbus_cast<QList<Lock>>(reply.arguments().constFirst());
    }

    // The locks of one mode: how many were taken, and how many are open.
    static std::pair<int, int> count(const QString& mode)
    {
        int taken = 0;
        int open = 0;
        for (const Lock& lock : locks()) {
            if (lock.mode == mode) {
                ++taken;
                open += lock.open;
            }
        }
        return {taken, open};
    }

    static void emitPrepareForSleep(bool sleeping)
    {
        QDBusMessage call = fakeLogindCall(QStringLiteral("EmitPrepareForSleep"));
        call << sleeping;
        QDBusConnection::systemBus().call(call);
    }

    static bool ended(const AppState& state) { return !state.uploads().uploadSnapshot().phase.isActive(); }

    AppState& signedInState()
    {
        AppState& state = m_fixture.makeState();
        if (!m_fixture.signIn(state))
            qFatal("sign-in failed");
        return state;
    }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<Lock>();
        qDBusRegisterMetaType<QList<Lock>>();
        QVERIFY2(QDBusConnection::systemBus().isConnected(), "run under with-system-bus");
        QVERIFY(m_fixture.start());
    }

    void init()
    {
        m_watchdog = std::make_unique<Watchdog>(180s);
        m_fixture.reset();
        QDBusConnection::systemBus().call(fakeLogindCall(QStringLiteral("Forget")));
    }

    void cleanup()
    {
        m_fixture.destroyState();
        m_watchdog.reset();
        QVERIFY(waitUntil([] { return count(QStringLiteral("delay")).second == 0; }));
        QVERIFY(waitUntil([] { return count(QStringLiteral("block")).second == 0; }));
    }

    // The sleep comes in the middle of a chunk: the upload lets go of its delay lock once its requests
    // have stopped, and after the wake it takes the lock again and finishes the file by itself. The block
    // lock (the setting is on by default) is held throughout, and nothing is held once the upload ends.
    void sleepPausesTheUploadAndTheWakeResumesIt()
    {
        AppState& state = signedInState();
        UploadSleepGuard guard(state.uploads(), state.settings());
        QCOMPARE(count(QStringLiteral("delay")), std::make_pair(0, 0));
        QCOMPARE(count(QStringLiteral("block")), std::make_pair(0, 0));
        QVERIFY(state.settings().keepAwakeWhileUploading());

        // Slow enough that no chunk is done before the sleep: 12 MiB at 1 MiB/s.
        state.settings().setUploadRateCap(1 * MiB);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("asleep.bin"), 12 * MiB)});
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().bytesUploaded > 0; }));
        QVERIFY(waitUntil([] { return count(QStringLiteral("delay")) == std::make_pair(1, 1); }));
        QVERIFY(waitUntil([] { return count(QStringLiteral("block")) == std::make_pair(1, 1); }));
        for (const Lock& lock : locks()) {
            QCOMPARE(lock.what, QStringLiteral("sleep"));
            QCOMPARE(lock.who, QStringLiteral("Corvex"));
        }

        emitPrepareForSleep(true);
        QVERIFY(waitUntil([] { return count(QStringLiteral("delay")).second == 0; }));
        QVERIFY(state.uploads().uploadSnapshot().phase.isActive());
        QCOMPARE(count(QStringLiteral("block")), std::make_pair(1, 1));
        // The chunks under way were cut short, not finished.
        QVERIFY(waitUntil([&] { return !m_fixture.chunkRequests(QStringLiteral("upload")).isEmpty(); }));
        for (const QJsonObject& chunk : m_fixture.chunkRequests(QStringLiteral("upload")))
            QVERIFY(chunk[u"status"].toInt() != 200);

        state.settings().setUploadRateCap(0);
        emitPrepareForSleep(false);
        QVERIFY(waitUntil([] { return count(QStringLiteral("delay")).first == 2; }));
        QVERIFY(waitUntil([&] { return ended(state); }, 60s));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), UploadPhase::Kind::Idle);
        QVERIFY(!state.recentTransfers().transfers().isEmpty());
        int taken = 0;
        for (const QJsonObject& chunk : m_fixture.chunkRequests(QStringLiteral("upload")))
            taken += chunk[u"status"].toInt() == 200;
        QCOMPARE(taken, 2);
        QCOMPARE(count(QStringLiteral("block")).first, 1);
    }

    // With the setting off, only the delay lock is held, and only while the upload runs.
    void keepAwakeOffHoldsNoBlockLock()
    {
        AppState& state = signedInState();
        state.settings().setKeepAwakeWhileUploading(false);
        UploadSleepGuard guard(state.uploads(), state.settings());
        state.settings().setUploadRateCap(1 * MiB);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("awake.bin"), 3 * MiB)});
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().bytesUploaded > 0; }));
        QVERIFY(waitUntil([] { return count(QStringLiteral("delay")) == std::make_pair(1, 1); }));
        // Turned on during the upload, the block lock comes at once; off again, it goes.
        state.settings().setKeepAwakeWhileUploading(true);
        QVERIFY(waitUntil([] { return count(QStringLiteral("block")) == std::make_pair(1, 1); }));
        state.settings().setKeepAwakeWhileUploading(false);
        QVERIFY(waitUntil([] { return count(QStringLiteral("block")) == std::make_pair(1, 0); }));
        state.settings().setUploadRateCap(0);
        QVERIFY(waitUntil([&] { return ended(state); }, 60s));
        QVERIFY(!state.recentTransfers().transfers().isEmpty());
        QVERIFY(waitUntil([] { return count(QStringLiteral("delay")) == std::make_pair(1, 0); }));
        QCOMPARE(count(QStringLiteral("block")).first, 1);
    }

    // The block lock only while the job sends: a paused job, or one waiting for the network, lets the
    // system sleep; the delay lock stays as long as the job is unfinished.
    void blockLockOnlyWhileSending_data()
    {
        QTest::addColumn<Kind>("phase");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("uploading") << Kind::Uploading << true;
        QTest::newRow("assembling") << Kind::Assembling << true;
        QTest::newRow("finalizing") << Kind::Finalizing << true;
        QTest::newRow("paused") << Kind::Paused << false;
        QTest::newRow("waiting for the network") << Kind::WaitingForNetwork << false;
    }
    void blockLockOnlyWhileSending()
    {
        QFETCH(Kind, phase);
        QFETCH(bool, blocks);
        // Held there until the test ends the job.
        const QString chunkPath = QLatin1String(chunkprotocol::endpointPath);
        if (phase == Kind::Assembling)
            QVERIFY(
                m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"stall", true}}));
        if (phase == Kind::Finalizing)
            QVERIFY(m_fixture.service().addFault(
                {{"path", QStringLiteral("/api/desktop/create_transfer.php")}, {"stall", true}}));
        AppState& state = signedInState();
        UploadSleepGuard guard(state.uploads(), state.settings());
        state.settings().setUploadRateCap(1 * MiB);
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("phases.bin"), 3 * MiB)});
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().bytesUploaded > 0; }));
        QVERIFY(waitUntil([] { return count(QStringLiteral("block")) == std::make_pair(1, 1); }));

        if (phase == Kind::Paused)
            state.uploads().pauseUpload();
        else if (phase == Kind::WaitingForNetwork)
            QVERIFY(m_fixture.service().stop());
        else if (phase != Kind::Uploading)
            state.settings().setUploadRateCap(0); // on to the stalled request
        QVERIFY(waitUntil([&] { return state.uploads().uploadSnapshot().phase.kind() == phase; }, 60s));
        QVERIFY(waitUntil([&] { return count(QStringLiteral("block")) == std::make_pair(1, int(blocks)); }));
        QCOMPARE(count(QStringLiteral("delay")), std::make_pair(1, 1));

        state.uploads().cancelUpload();
        QVERIFY(waitUntil([&] { return ended(state); }));
        if (phase == Kind::WaitingForNetwork)
            QVERIFY(m_fixture.service().restart());
    }
};

QTEST_MAIN(TestUploadSleep)
#include "tst_uploadsleep.moc"
