// The transfer actions of the state object: the copied mark and its timing, revoking against the local
// service, and the web pages it opens (caught by a stand-in browser).

#include "appstatefixture.h"
#include "coroutest.h"
#include "platform/keychainservice.h"
#include "services/apierror.h"
#include "watchdog.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

// Both paths serve two purposes below: selecting the request a fault is added for, and filtering
// the recorded requests that a test counts.
const QString revokePath = QStringLiteral("/api/transfers/revoke.php");
const QString profilePath = QStringLiteral("/api/desktop/me.php");

// Builds a transfer locally without telling the service about it, so it suits tests that need only
// an id and a link. For id 7 the title becomes "t7"; the other fields keep their defaults.
Transfer transferWith(qint64 id, const QString& link)
{
    Transfer transfer;
    transfer.id = id;
    transfer.title = QStringLiteral("t%1").arg(id);
    transfer.downloadUrl = link;
    return transfer;
}

} // namespace

// The fixture and the browser recorder are shared by all tests, so init() empties both before each
// one and cleanup() destroys the state. Each test then makes its own AppState, directly or through
// signedInWithTransfers(), runs the asynchronous actions to their end with blockOn, and checks the
// state, the recorded requests or the opened pages.
class TestAppStateActions : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    BrowserRecorder m_browser;
    std::unique_ptr<Watchdog> m_watchdog;

    // Gives a state that is signed in and whose list is already loaded, so callers can index the
    // rows straight away. A failure ends the run through qFatal, because QVERIFY returns without a
    // value and cannot be used in a function that returns a reference.
    AppState& signedInWithTransfers(int count)
    {
        AppState& state = m_fixture.makeState();
        if (!m_fixture.signIn(state))
            qFatal("sign-in failed");
        // The token is the one sign-in left in the keychain, so this step has to follow signIn().
        m_fixture.createTransfers(*KeychainService::loadSessionToken(), count);
        // The transfers were created on the service behind the state's back; without this load the
        // list would not show them.
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        return state;
    }

private slots:
    void initTestCase()
    {
        // When this check fails, Qt Test runs none of the test functions.
        QVERIFY(m_fixture.start());
        m_browser.install();
    }
    void cleanupTestCase() { m_browser.uninstall(); }
    void init()
    {
        // Created before the reset and dropped only after the state is destroyed, so the 90 s
        // cover setup and teardown as well as the test body.
        m_watchdog = std::make_unique<Watchdog>(90s);
        m_fixture.reset();
        m_browser.opened.clear();
    }
    void cleanup()
    {
        m_fixture.destroyState();
        m_watchdog.reset();
    }

    // ---- The copied mark (in real time: the 2.2 s are the behaviour) ----

    void copiedMarkLastsFromTheLastCopy_data()
    {
        QTest::addColumn<qint64>("secondId");
        QTest::newRow("another transfer a second later") << qint64(9);
        QTest::newRow("the same transfer a second later") << qint64(7);
    }
    // The second id decides the case: 9 moves the mark to another transfer, 7 renews it on the
    // same one.
    void copiedMarkLastsFromTheLastCopy()
    {
        QFETCH(qint64, secondId);
        AppState& state = m_fixture.makeState();
        QSignalSpy marks(&state.recentTransfers(), &RecentTransfers::copiedTransferIdChanged);

        state.recentTransfers().copyLink(transferWith(7, QStringLiteral("https://s.example/d/seven")));
        QCOMPARE(state.recentTransfers().copiedTransferId(), 7);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://s.example/d/seven"));
        QTest::qWait(1000);
        state.recentTransfers().copyLink(
            transferWith(secondId, QStringLiteral("https://s.example/d/second")));
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        QCOMPARE(state.recentTransfers().copiedTransferId(), secondId); // at once
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://s.example/d/second"));

        // Past the first copy's 2.2 s the mark is still there: only the last copy's time counts.
        QTest::qWait(1500);
        // About 2500 ms have passed since the first copy but only 1500 ms since the second. A
        // timer left over from the first copy would have cleared the mark at 2200 ms.
        QCOMPARE(state.recentTransfers().copiedTransferId(), secondId);
        // The 10 s are only an upper bound for the wait; the elapsed time checked next is what
        // rules out clearing too early.
        QVERIFY(waitUntil([&] { return !state.recentTransfers().copiedTransferId(); }, 10s));
        QVERIFY2(sinceSecond.elapsed() >= 2200, qPrintable(QString::number(sinceSecond.elapsed())));
        // With ids 7 and 7 the value goes 7, 7, empty, and three signals are still expected, so
        // copying the same transfer again must notify too.
        QCOMPARE(marks.size(), 3); // set, moved, cleared
    }

    // The space in the host makes the link invalid as a QUrl, yet the clipboard must receive the
    // text unchanged.
    void invalidLinkIsCopiedButNotOpened()
    {
        AppState& state = m_fixture.makeState();
        const Transfer broken = transferWith(3, QStringLiteral("http://exa mple.com/<d>"));
        state.recentTransfers().copyLink(broken);
        QCOMPARE(QGuiApplication::clipboard()->text(), broken.downloadUrl);
        state.recentTransfers().openInBrowser(broken);
        // A valid link follows the broken one, so the comparison shows that the recorder does
        // catch pages and that only the broken link was dropped.
        state.recentTransfers().openInBrowser(transferWith(4, QStringLiteral("https://s.example/d/ok")));
        QCOMPARE(m_browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://s.example/d/ok"))});
    }

    // ---- Web pages ----

    void dashboardOpensPortalOrAccountPage_data()
    {
        QTest::addColumn<QJsonValue>("portal");
        QTest::addColumn<QString>("path");
        QTest::newRow("portal with a slug")
            << QJsonValue(QJsonObject{{"slug", "acme"}, {"company_name", "Acme"}, {"brand_color", "#112233"}})
            << QStringLiteral("/acme");
        QTest::newRow("no portal") << QJsonValue(QJsonValue::Null) << QStringLiteral("/account/");
    }
    void dashboardOpensPortalOrAccountPage()
    {
        QFETCH(QJsonValue, portal);
        QFETCH(QString, path);
        // The portal is configured before sign-in, so that the state already knows it when the
        // dashboard is opened.
        QVERIFY(m_fixture.configureUser({{"plan", "brand"}, {"brand_portal", portal}}));
        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.signIn(state));
        state.openWebDashboard();
        QUrl expected = m_fixture.service().baseUrl();
        // Only the path is replaced; scheme, host and port stay those of the local service.
        expected.setPath(path);
        QCOMPARE(m_browser.opened, QList<QUrl>{expected});
    }

    void withoutUserDashboardIsTheAccountPageAndHomeIsTheRoot()
    {
        AppState& state = m_fixture.makeState();
        state.openWebDashboard();
        state.openHomepage();
        QUrl account = m_fixture.service().baseUrl();
        account.setPath(QStringLiteral("/account/"));
        QUrl home = m_fixture.service().baseUrl();
        home.setPath(QStringLiteral("/"));
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        QCOMPARE(m_browser.opened, (QList<QUrl>{account, home}));
    }

    // ---- Revoke ----

    void revokeRemovesTheTransferEvenWhenTheProfileRefetchFails_data()
    {
        // A status of 0 means that no fault is added and the refetch goes through normally.
        QTest::addColumn<int>("profileStatus");
        QTest::newRow("profile refetched") << 0;
        QTest::newRow("profile refetch fails") << 500;
        QTest::newRow("profile refetch unauthorized") << 401;
    }
    void revokeRemovesTheTransferEvenWhenTheProfileRefetchFails()
    {
        QFETCH(int, profileStatus);
        AppState& state = signedInWithTransfers(3);
        const Transfer middle = state.recentTransfers().transfers()[1];
        // Added after the helper has finished, so the sign-in and the first load cannot run into
        // this fault.
        if (profileStatus)
            QVERIFY(m_fixture.service().addFault({{"path", profilePath}, {"status", profileStatus}}));
        QList<std::optional<qint64>> revoking;
        // Stores the value at the moment of each signal, which shows the order: first the id being
        // revoked, then empty.
        connect(&state.recentTransfers(), &RecentTransfers::revokingTransferIdChanged, this,
                [&] { revoking.append(state.recentTransfers().revokingTransferId()); });
        // Earlier steps may already have requested the profile, so the test compares against this
        // count and expects exactly one more.
        const qsizetype profileCalls = m_fixture.requestsTo(profilePath).size();

        blockOn(state.recentTransfers().revokeTransfer(middle));
        QCOMPARE(state.recentTransfers().transfers().size(), 2);
        QVERIFY(std::none_of(state.recentTransfers().transfers().cbegin(),
                             state.recentTransfers().transfers().cend(),
                             [&](const Transfer& transfer) { return transfer.id == middle.id; }));
        QCOMPARE(revoking, (QList<std::optional<qint64>>{middle.id, std::nullopt}));
        QCOMPARE(m_fixture.requestsTo(profilePath).size(), profileCalls + 1);
        QVERIFY(state.session().isAuthenticated()); // a refused refetch is ignored, even an unauthorized one
        QVERIFY(!state.errorMessage());
    }

    // Unlike a 401 on the profile refetch, a 401 on the revoke request itself ends the session,
    // empties the list and leaves the unauthorized message.
    void revokeRejectedSignsOut()
    {
        AppState& state = signedInWithTransfers(1);
        QVERIFY(m_fixture.service().addFault({{"path", revokePath}, {"status", 401}}));
        blockOn(state.recentTransfers().revokeTransfer(state.recentTransfers().transfers().first()));
        QVERIFY(!state.session().isAuthenticated());
        QCOMPARE(state.errorMessage(), APIError::unauthorized().errorDescription());
        QVERIFY(state.recentTransfers().transfers().isEmpty());
        QVERIFY(!state.recentTransfers().revokingTransferId());
    }

    // A 409 is an ordinary refusal: the error text from the response body becomes the message, the
    // list stays equal to the copy taken before, and the session survives.
    void revokeRefusedKeepsTheRowAndShowsTheBanner()
    {
        AppState& state = signedInWithTransfers(2);
        const QList<Transfer> before = state.recentTransfers().transfers();
        QVERIFY(m_fixture.service().addFault(
            {{"path", revokePath}, {"status", 409}, {"body", R"({"error":"Transfer is locked."})"}}));
        blockOn(state.recentTransfers().revokeTransfer(before.first()));
        QCOMPARE(state.recentTransfers().transfers(), before);
        QCOMPARE(state.errorMessage(), QStringLiteral("Transfer is locked."));
        QVERIFY(!state.recentTransfers().revokingTransferId());
        QVERIFY(state.session().isAuthenticated());
    }

    // Without a session the call must end before it marks the transfer as being revoked, hence no
    // signal and no request.
    void revokeWithoutSessionDoesNothing()
    {
        AppState& state = m_fixture.makeState();
        QSignalSpy revoking(&state.recentTransfers(), &RecentTransfers::revokingTransferIdChanged);
        blockOn(
            state.recentTransfers().revokeTransfer(transferWith(5, QStringLiteral("https://s.example/d/x"))));
        QCOMPARE(revoking.size(), 0);
        QVERIFY(m_fixture.requestsTo(revokePath).isEmpty());
    }

    // Checks the effect on the service rather than in the local list: the link answers 410, and a
    // fresh load returns one of the two transfers.
    void revokedTransferIsGoneOnTheService()
    {
        AppState& state = signedInWithTransfers(2);
        const Transfer first = state.recentTransfers().transfers().first();
        blockOn(state.recentTransfers().revokeTransfer(first));
        int status = 0;
        m_fixture.service().download(first.downloadUrl, &status);
        QCOMPARE(status, 410);
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        QCOMPARE(state.recentTransfers().transfers().size(), 1);
    }
};

// The generated main creates the application object that the clipboard needs. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAppStateActions)
#include "tst_appstateactions.moc"
