// The state object's session and list: start-up, the refresh rules, sign-in and sign-out, preferences, and
// what it tells observers and the log. Against the local service, a real keyring on a private bus and a
// settings file in a private HOME.

#include "appstatefixture.h"
#include "coroutest.h"
#include "models/signincode.h"
#include "platform/keychainservice.h"
#include "services/apierror.h"
#include "services/folderarchiver.h"
#include "viewmodels/preferences.h"
#include "watchdog.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

const QString transfersPath = QStringLiteral("/api/desktop/transfers.php");
const QString profilePath = QStringLiteral("/api/desktop/me.php");
const QString sendCodePath = QStringLiteral("/api/desktop/auth_send_otp.php");
const QString verifyPath = QStringLiteral("/api/desktop/auth_verify_otp.php");
const QString logoutPath = QStringLiteral("/api/desktop/logout.php");

QList<qint64> idsOf(const QList<Transfer>& transfers)
{
    QList<qint64> ids;
    for (const Transfer& transfer : transfers)
        ids.append(transfer.id);
    return ids;
}

// Every message of the process while it lives.
class MessageRecorder
{
public:
    // A message handler is a plain function without an object, so the messages sit in a static
    // list. It is emptied here, which means only one recorder can be in use at a time.
    MessageRecorder()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageRecorder::record);
    }
    // The handler is process-wide, so the previous one has to come back or later tests would go on
    // recording.
    ~MessageRecorder() { qInstallMessageHandler(m_previous); }
    static const QStringList& messages() { return s_messages; }

private:
    // Keeps the message and does not pass it to the previous handler, so nothing reaches the test
    // output while a recorder lives.
    static void record(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        s_messages.append(QString::fromUtf8(context.category) + u' ' + message);
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// One fixture serves the whole run: the service starts once in initTestCase(), and init() empties
// everything before a test or data row. A state reads the address and the preferences when it is
// made and the token in bootstrap(), so a test has to store what it wants found before those
// points. Requests are checked in the service's own log, which shows what was really sent.
class TestAppState : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    std::unique_ptr<Watchdog> m_watchdog;

    // Signs in at the service itself, without a state object, and returns the token. Storing it in
    // the keychain is left to the caller.
    QString storedToken() { return m_fixture.service().signIn(QString::fromLatin1(AppStateFixture::email)); }

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // Armed before the reset, so a hang while the old state or the service is cleared is
        // caught too. 90 s leave room for two waitUntil() calls that use up their 30 s.
        m_watchdog = std::make_unique<Watchdog>(90s);
        m_fixture.reset();
    }
    void cleanup()
    {
        // The state is destroyed while the watchdog still runs, so a destructor that hangs ends
        // the run with a stack trace.
        m_fixture.destroyState();
        m_watchdog.reset();
    }

    // ---- Start-up ----

    void startupWithoutStoredTokenStaysSignedOut_data()
    {
        QTest::addColumn<bool>("storeEmptyToken");
        QTest::newRow("no token") << false;
        QTest::newRow("empty token") << true;
    }
    void startupWithoutStoredTokenStaysSignedOut()
    {
        QFETCH(bool, storeEmptyToken);
        if (storeEmptyToken)
            KeychainService::saveSessionToken(QString(), QStringLiteral("kept@example.com"));

        AppState& state = m_fixture.makeState();
        QVERIFY(state.session().isBootstrapping()); // from the first instant
        blockOn(state.bootstrap());

        QVERIFY(!state.session().isBootstrapping());
        QVERIFY(!state.session().isAuthenticated());
        QVERIFY(!state.session().currentUser());
        // An empty token must not even be tried: a profile request would be refused and take the
        // stored address with it.
        QVERIFY(m_fixture.requestsTo(profilePath).isEmpty());
        // An empty token is no session, but the keychain is left as it was.
        QCOMPARE(KeychainService::loadSessionToken().has_value(), storeEmptyToken);
        // The address is restored independently of the token, so the sign-in screen can offer it
        // although there is no session.
        QCOMPARE(state.session().authEmail(),
                 storeEmptyToken ? QStringLiteral("kept@example.com") : QString());
    }

    void startupRestoresSessionWithFiveTransfersInServiceOrder()
    {
        const QString token = storedToken();
        const QList<Transfer> created = m_fixture.createTransfers(token, 7);
        // The service answers all seven although the client asks for five.
        QJsonArray all;
        // The created list is oldest first; prepending turns it into the newest-first order of the
        // service, with created[6] at index 0.
        for (const Transfer& transfer : created)
            all.prepend(transfer.toJson());
        // The fault answers in place of the list endpoint with status 200 and all seven, so the
        // cut to five has to happen in the client.
        QVERIFY(m_fixture.service().addFault(
            {{"path", transfersPath},
             {"status", 200},
             {"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"success", true}, {"transfers", all}})
                                            .toJson(QJsonDocument::Compact))}}));
        KeychainService::saveSessionToken(token, QString::fromLatin1(AppStateFixture::email));

        AppState& state = m_fixture.makeState();
        QList<qsizetype> transfersWhenStarted;
        // Notes the length of the list at the moment the start-up flag falls. The expected single
        // entry of 5 shows that the list is filled before that, so no observer sees a started but
        // empty state.
        connect(&state.session(), &Session::isBootstrappingChanged, this, [&] {
            if (!state.session().isBootstrapping())
                transfersWhenStarted.append(state.recentTransfers().transfers().size());
        });
        blockOn(state.bootstrap());

        QVERIFY(state.session().isAuthenticated());
        QCOMPARE(state.session().currentUser()->email, QString::fromLatin1(AppStateFixture::email));
        // Of the indices 0 to 6, the five newest are 6 down to 2.
        const QList<qint64> newestFirst = {created[6].id, created[5].id, created[4].id, created[3].id,
                                           created[2].id};
        QCOMPARE(idsOf(state.recentTransfers().transfers()), newestFirst);
        QCOMPARE(transfersWhenStarted, QList<qsizetype>{5});
        QCOMPARE(state.recentTransfers().transferModel()->rowCount(), 5);
    }

    void startupWithRejectedTokenSignsOutSilently()
    {
        KeychainService::saveSessionToken(QStringLiteral("not-a-session"), QStringLiteral("old@example.com"));
        AppState& state = m_fixture.makeState();
        // Opened beforehand to show that a start-up rejection leaves the page alone, while losing
        // a running session closes it.
        state.setShowingSettings(true);
        blockOn(state.bootstrap());

        QVERIFY(!state.session().isBootstrapping());
        QVERIFY(!state.session().isAuthenticated());
        // The service has refused this token for good, so token and address both go. An
        // unreachable service, in the next test, removes neither.
        QVERIFY(!KeychainService::loadSessionToken());
        QVERIFY(!KeychainService::loadUserEmail());
        QVERIFY(!state.errorMessage());
        QVERIFY(state.showingSettings()); // untouched
    }

    void startupWithServiceUnreachableKeepsTokenAndRetriesOnOpening()
    {
        KeychainService::saveSessionToken(storedToken(), QString::fromLatin1(AppStateFixture::email));
        QVERIFY(m_fixture.service().stop());
        AppState& state = m_fixture.makeState();
        blockOn(state.bootstrap());

        QVERIFY(!state.session().isBootstrapping());
        QVERIFY(!state.session().isAuthenticated());
        QVERIFY(!state.errorMessage());
        // A service that cannot be reached says nothing about the token. Dropping it here would
        // sign the user out on any start without a network.
        QVERIFY(KeychainService::loadSessionToken());

        QVERIFY(m_fixture.service().restart());
        // The client keeps the address it was made with, so the retry can only succeed when the
        // restarted service has the same one.
        QCOMPARE(m_fixture.service().baseUrl(), m_fixture.client().baseURL());
        state.onPopoverOpened();
        // The flag is already up when onPopoverOpened() returns, so the wait below cannot pass
        // before the retry has begun.
        QVERIFY(state.session().isBootstrapping());
        QVERIFY(waitUntil([&] { return !state.session().isBootstrapping(); }));
        QVERIFY(state.session().isAuthenticated());
    }

    void startupRemovesLeftoverArchives()
    {
        // A working folder of a killed run, however recent: no running process holds it.
        const QString leftover =
            FolderArchiver::uploadsFolderPath() + QStringLiteral("/leftover-working-folder");
        QVERIFY(QDir().mkpath(leftover));
        // Making the state is enough, without bootstrap(). The removal may still be going on when
        // the constructor returns, hence the wait.
        m_fixture.makeState();
        QVERIFY(waitUntil([&] { return !QFileInfo::exists(leftover); }));
    }

    // ---- The list and its refresh rules ----

    void forcedLoadsAlwaysRun()
    {
        ManualClock clock;
        AppState& state = m_fixture.makeState();
        state.recentTransfers().setClock(clock.function());
        QVERIFY(m_fixture.signIn(state));
        // Signing in has already loaded the list, so requests are counted from here.
        const qsizetype before = m_fixture.requestsTo(transfersPath).size();
        // The clock stands still, so both loads come 0 ms after the last refresh. Forced, they go
        // out nevertheless.
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        QCOMPARE(m_fixture.requestsTo(transfersPath).size(), before + 2);
    }

    void refreshRulesFollowTheClock_data()
    {
        QTest::addColumn<bool>("byOpening");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("fetches");
        // A plain load is held back for 3 s after the last refresh and an opening for 5 s. The
        // rows stand on either side of these limits: 2999 ms fetches nothing, 3000 ms does, so the
        // limit itself already counts as old enough.
        QTest::newRow("load at 2 s") << false << 2000 << false;
        QTest::newRow("load at 2.999 s") << false << 2999 << false;
        QTest::newRow("load at 3 s") << false << 3000 << true;
        QTest::newRow("opening at 4 s") << true << 4000 << false;
        QTest::newRow("opening at 4.999 s") << true << 4999 << false;
        QTest::newRow("opening at 5 s") << true << 5000 << true;
    }
    void refreshRulesFollowTheClock()
    {
        QFETCH(bool, byOpening);
        QFETCH(int, afterMs);
        QFETCH(bool, fetches);
        ManualClock clock;
        AppState& state = m_fixture.makeState();
        state.recentTransfers().setClock(clock.function());
        QVERIFY(m_fixture.signIn(state)); // the forced load at sign-in is the last refresh
        const qsizetype before = m_fixture.requestsTo(transfersPath).size();
        // Created after the sign-in, so the flag changes of that load are not counted.
        QSignalSpy loading(&state.recentTransfers(), &RecentTransfers::isLoadingTransfersChanged);

        clock.advance(std::chrono::milliseconds(afterMs));
        // The load is not awaited: a QCoro task starts running when called and goes on when its
        // handle is dropped, just as it does behind an opening.
        if (byOpening)
            state.onPopoverOpened();
        else
            state.recentTransfers().loadTransfers(false, std::nullopt);
        // Checked before any event is processed: a load that is let through raises the flag within
        // the call, and one held back leaves it down.
        QCOMPARE(state.recentTransfers().isLoadingTransfers(), fetches);
        QVERIFY(waitUntil([&] { return !state.recentTransfers().isLoadingTransfers(); }));
        QCOMPARE(m_fixture.requestsTo(transfersPath).size(), before + (fetches ? 1 : 0));
        // One fetch changes the flag twice, up and down; a load held back must not touch it.
        QCOMPARE(loading.size(), fetches ? 2 : 0);
    }

    void failedLoadKeepsListAndRefreshTime()
    {
        ManualClock clock;
        AppState& state = m_fixture.makeState();
        state.recentTransfers().setClock(clock.function());
        QVERIFY(m_fixture.signIn(state));
        // Created behind the back of the state, which learns of them only with its next fetch.
        m_fixture.createTransfers(*KeychainService::loadSessionToken(), 2);
        // 5 s is past the 3 s limit, so the plain load below goes out and its success becomes the
        // last refresh.
        clock.advance(5s);
        blockOn(state.recentTransfers().loadTransfers(false, std::nullopt));
        const QList<Transfer> shown = state.recentTransfers().transfers();
        QCOMPARE(shown.size(), 2);

        QVERIFY(m_fixture.service().addFault(
            {{"path", transfersPath}, {"status", 503}, {"body", R"({"error":"Down for maintenance."})"}}));
        // Moves to the limit for openings, so that the opening fetches and meets the 503.
        clock.advance(5s);
        state.onPopoverOpened();
        QVERIFY(waitUntil([&] { return !state.recentTransfers().isLoadingTransfers(); }));
        QCOMPARE(state.errorMessage(), QStringLiteral("Down for maintenance."));
        QCOMPARE(state.recentTransfers().transfers(), shown);
        QVERIFY(state.session().isAuthenticated());

        // The failure left the last refresh where it was, so opening again at once tries again.
        const qsizetype before = m_fixture.requestsTo(transfersPath).size();
        state.onPopoverClosed();
        state.onPopoverOpened();
        QVERIFY(waitUntil([&] { return !state.recentTransfers().isLoadingTransfers(); }));
        // The clock has not moved since the failure. Had that counted as a refresh, the second
        // opening would fall under the 5 s limit and the number would stay the same.
        QCOMPARE(m_fixture.requestsTo(transfersPath).size(), before + 1);
    }

    void rejectedListLoadSignsOutWithBanner()
    {
        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.signIn(state));
        state.setShowingSettings(true);
        // A 401 in the middle of a session ends it completely: token, list and settings page go.
        // Unlike at start-up, the user is told why.
        QVERIFY(m_fixture.service().addFault({{"path", transfersPath}, {"status", 401}}));
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));

        QVERIFY(!state.session().isAuthenticated());
        QVERIFY(!state.showingSettings());
        QVERIFY(state.recentTransfers().transfers().isEmpty());
        QCOMPARE(state.errorMessage(), APIError::unauthorized().errorDescription());
        QVERIFY(!KeychainService::loadSessionToken());
        // The sign-out happens inside the load, so this path too has to bring the flag down; left
        // up, it would show a load that never ends.
        QVERIFY(!state.recentTransfers().isLoadingTransfers());
    }

    void openingWhileSignedOutChangesNothingElse()
    {
        AppState& state = m_fixture.makeState();
        blockOn(state.bootstrap());
        // The spies come after bootstrap(), whose own signals would otherwise be counted.
        QSignalSpy anyChange(&state.recentTransfers(), &RecentTransfers::isLoadingTransfersChanged);
        QSignalSpy bootstrapping(&state.session(), &Session::isBootstrappingChanged);
        // No token is stored, so there is nothing to retry, unlike after a start with the service
        // unreachable.
        state.onPopoverOpened();
        QVERIFY(state.isPopoverOpen());
        QCOMPARE(anyChange.size(), 0);
        QCOMPARE(bootstrapping.size(), 0);
        state.onPopoverClosed();
        QVERIFY(!state.isPopoverOpen());
    }

    void openFilePickerAsksTheShellOncePerClick()
    {
        AppState& state = m_fixture.makeState();
        QSignalSpy requested(&state, &AppState::filePickerRequested);
        state.openFilePicker();
        state.openFilePicker();
        // Two calls without an event loop in between give two signals: clicks are not merged.
        QCOMPARE(requested.size(), 2);
    }

    // ---- Sign-in ----

    void emailIsSentNormalisedAndShownBack()
    {
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QStringLiteral(" \t Ann@Example.COM\n"));
        blockOn(state.session().requestOTP());

        const QList<QJsonObject> sent = m_fixture.requestsTo(sendCodePath);
        QCOMPARE(sent.size(), 1);
        // Looks at the field the service received. Checking only the state would miss an address
        // tidied for display but sent as typed.
        QCOMPARE(sent[0][u"fields"][u"email"].toString(), QStringLiteral("ann@example.com"));
        QCOMPARE(state.session().authEmail(), QStringLiteral("ann@example.com"));
        QCOMPARE(state.session().authStep(), Session::AuthStep::OtpEntry);
        QVERIFY(!state.session().isAuthBusy());
        QVERIFY(!state.session().authErrorMessage());
    }

    void whiteSpaceAloneSendsNothing()
    {
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QStringLiteral(" \n\t "));
        QSignalSpy busy(&state.session(), &Session::isAuthBusyChanged);
        blockOn(state.session().requestOTP());
        QVERIFY(m_fixture.requestsTo(sendCodePath).isEmpty());
        // The blank address is turned away before the busy flag is raised, so observers see no
        // flicker either.
        QCOMPARE(busy.size(), 0);
        QCOMPARE(state.session().authStep(), Session::AuthStep::EmailEntry);
    }

    void refusedCodeRequestStaysOnEmailStep()
    {
        AppState& state = m_fixture.makeState();
        // The inner spaces survive trimming, so this is not blank and, unlike white space alone,
        // has to end with a message.
        state.session().setAuthEmail(QStringLiteral("not an address"));
        blockOn(state.session().requestOTP());
        QCOMPARE(state.session().authStep(), Session::AuthStep::EmailEntry);
        QVERIFY(state.session().authErrorMessage());
        QVERIFY(!state.session().authErrorMessage()->isEmpty());
        QVERIFY(!state.session().isAuthBusy());
    }

    void codeIsNormalised_data()
    {
        // Decimal digits of any script become 0 to 9 and everything else is dropped. The length is
        // not judged here: five digits stay five, and verifyOTP() deals with them.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << QStringLiteral("123456") << QStringLiteral("123456");
        QTest::newRow("groups with spaces") << QStringLiteral(" 123 456 ") << QStringLiteral("123456");
        QTest::newRow("groups with dashes") << QStringLiteral("12-34-56") << QStringLiteral("123456");
        QTest::newRow("letters dropped") << QStringLiteral("a1b2c3d4e5f6") << QStringLiteral("123456");
        QTest::newRow("five digits") << QStringLiteral("12345") << QStringLiteral("12345");
        QTest::newRow("Arabic-Indic") << QStringLiteral("١٢٣٤٥٦") << QStringLiteral("123456");
        QTest::newRow("full width") << QStringLiteral("１２３４５６") << QStringLiteral("123456");
        QTest::newRow("Devanagari") << QStringLiteral("१२३४५६") << QStringLiteral("123456");
        // In UTF-16 each of these digits is a surrogate pair, so the six take 12 QChars. Code that
        // looks at single QChars would find no digit at all.
        QTest::newRow("mathematical bold (outside the BMP)")
            << QStringLiteral("𝟏𝟐𝟑𝟒𝟓𝟔") << QStringLiteral("123456");
        // These characters have a numeric value but are not decimal digits. Without them 1, 23 and
        // 456 remain, which join to 123456.
        QTest::newRow("fraction, Roman and circled numerals dropped")
            << QStringLiteral("½1Ⅻ23①456") << QStringLiteral("123456");
        // Unicode gives the superscript two a digit value although it is no decimal digit, so a
        // test for that value alone would wrongly make this 123452.
        QTest::newRow("superscripts dropped") << QStringLiteral("12345²") << QStringLiteral("12345");
    }
    void codeIsNormalised()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QCOMPARE(SignInCode::normalized(typed), sent);
    }

    void shortCodeSendsNothing()
    {
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QString::fromLatin1(AppStateFixture::email));
        // Brings the state to the code step first; the spy below is created afterwards so that it
        // sees only what verifyOTP() does.
        blockOn(state.session().requestOTP());
        QSignalSpy busy(&state.session(), &Session::isAuthBusyChanged);
        // Normalises to 12345, one digit short, and is dropped silently: no request, no busy
        // signal, no error, and the step stays.
        blockOn(state.session().verifyOTP(QStringLiteral("12 34 5")));
        QVERIFY(m_fixture.requestsTo(verifyPath).isEmpty());
        QCOMPARE(busy.size(), 0);
        QVERIFY(!state.session().authErrorMessage());
        QCOMPARE(state.session().authStep(), Session::AuthStep::OtpEntry);
    }

    void codeInAnotherScriptSignsIn()
    {
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QString::fromLatin1(AppStateFixture::email));
        blockOn(state.session().requestOTP());
        QString typed;
        // The Arabic-Indic digits follow one another from U+0660, so adding the value gives the
        // right one: 7 becomes U+0667.
        for (const QChar digit : m_fixture.lastCode())
            typed += QChar(0x0660 + digit.digitValue()) + QStringLiteral(" "); // Arabic-Indic, spaced
        blockOn(state.session().verifyOTP(typed));
        QVERIFY(state.session().isAuthenticated());
        // The log holds plain digits, so the code is converted before it is sent and the service
        // need not know other scripts.
        QCOMPARE(m_fixture.requestsTo(verifyPath)[0][u"fields"][u"code"].toString(), m_fixture.lastCode());
    }

    void successfulSignInStoresSessionAndLoadsList()
    {
        // Made in a session of their own for the same account, so the list can only come from the
        // load that follows the sign-in.
        const QList<Transfer> created = m_fixture.createTransfers(storedToken(), 2);
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QStringLiteral("ANN@example.com "));
        blockOn(state.session().requestOTP());
        state.session().setAuthEmail(
            QStringLiteral("someone-else@example.com")); // the stored address is the service's
        state.session().setAuthEmail(QString::fromLatin1(AppStateFixture::email));
        blockOn(state.session().verifyOTP(m_fixture.lastCode()));

        QVERIFY(state.session().isAuthenticated());
        // Success puts the screen back to its first step, where the next sign-out will find it.
        QCOMPARE(state.session().authStep(), Session::AuthStep::EmailEntry);
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.session().isAuthBusy());
        QVERIFY(KeychainService::loadSessionToken());
        QCOMPARE(KeychainService::loadUserEmail(), QString::fromLatin1(AppStateFixture::email));
        // Newest first, so the later of the two leads.
        QCOMPARE(idsOf(state.recentTransfers().transfers()), (QList<qint64>{created[1].id, created[0].id}));
    }

    void wrongCodeKeepsCodeStepWithServiceMessage()
    {
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QString::fromLatin1(AppStateFixture::email));
        blockOn(state.session().requestOTP());
        // Makes sure the code is wrong: should the service have sent 000000 itself, 111111 is
        // used.
        const QString wrong =
            m_fixture.lastCode() == u"000000" ? QStringLiteral("111111") : QStringLiteral("000000");
        blockOn(state.session().verifyOTP(wrong));

        QCOMPARE(state.session().authStep(), Session::AuthStep::OtpEntry);
        QVERIFY(state.session().authErrorMessage());
        const QJsonObject reply = m_fixture.requestsTo(verifyPath).last();
        // The logged status shows that the code reached the service and was refused there, so the
        // message is not one for a code held back locally.
        QCOMPARE(reply[u"status"].toInt(), 400);
        QVERIFY(!state.session().authErrorMessage()->isEmpty());
        QVERIFY(!state.session().isAuthBusy());
        QVERIFY(!state.session().isAuthenticated());
        QVERIFY(!KeychainService::loadSessionToken());
    }

    void changingEmailStepClearsError()
    {
        AppState& state = m_fixture.makeState();
        state.session().setAuthEmail(QString::fromLatin1(AppStateFixture::email));
        blockOn(state.session().requestOTP());
        // Picks a wrong code in the same way, with 888888 for the case that 999999 was sent.
        blockOn(state.session().verifyOTP(QStringLiteral("999999") == m_fixture.lastCode()
                                              ? QStringLiteral("888888")
                                              : QStringLiteral("999999")));
        QVERIFY(state.session().authErrorMessage());
        state.session().resetAuthToEmailStep();
        QCOMPARE(state.session().authStep(), Session::AuthStep::EmailEntry);
        QVERIFY(!state.session().authErrorMessage());
        // Going back drops the error but keeps the address, so it can be corrected without typing
        // it again.
        QCOMPARE(state.session().authEmail(), QString::fromLatin1(AppStateFixture::email));
    }

    void signOutClearsSessionButKeepsAddressAndParkedItems()
    {
        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.signIn(state));
        // The transfer is created outside the state, so a forced load has to fetch it; the list
        // must hold something for the sign-out to clear.
        m_fixture.createTransfers(*KeychainService::loadSessionToken(), 1);
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        QCOMPARE(state.recentTransfers().transfers().size(), 1);
        state.setShowingSettings(true);

        blockOn(state.session().logout());
        QCOMPARE(m_fixture.requestsTo(logoutPath).size(), 1);
        QVERIFY(!state.session().isAuthenticated());
        QVERIFY(state.recentTransfers().transfers().isEmpty());
        QVERIFY(!state.showingSettings());
        QVERIFY(!state.errorMessage());
        QVERIFY(!KeychainService::loadSessionToken());
        QVERIFY(!KeychainService::loadUserEmail());
        // The running state keeps the address for the next sign-in although the keychain no longer
        // has it.
        QCOMPARE(state.session().authEmail(), QString::fromLatin1(AppStateFixture::email));

        // After a restart the address is gone with the keychain item.
        QCOMPARE(m_fixture.makeState().session().authEmail(), QString());
    }

    void signOutWithRejectedTokenStillSignsOut()
    {
        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.signIn(state));
        // A 401 here only means that the session has already ended at the service. The sign-out is
        // finished locally and, unlike with a rejected list load, there is no banner.
        QVERIFY(m_fixture.service().addFault({{"path", logoutPath}, {"status", 401}}));
        blockOn(state.session().logout());
        QVERIFY(!state.session().isAuthenticated());
        QVERIFY(!KeychainService::loadSessionToken());
        QVERIFY(!state.errorMessage());
    }

    // A stalled service holds the sign-out: it shows as busy, and further clicks start nothing.
    void signOutRunsOnceWhileTheServiceIsSlow()
    {
        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.signIn(state));
        // Holding the answer back for 1.5 s keeps the first sign-out pending while the further
        // clicks come.
        QVERIFY(m_fixture.service().addFault({{"path", logoutPath}, {"delay_ms", 1500}}));
        QSignalSpy busy(&state.session(), &Session::isSigningOutChanged);

        state.session().startLogout();
        // The flag is up as soon as the call returns. The two calls below find it so and start
        // nothing, which the single logged request confirms.
        QVERIFY(state.session().isSigningOut());
        state.session().startLogout();
        state.session().startLogout();
        QVERIFY(waitUntil([&] { return !state.session().isSigningOut(); }));
        QVERIFY(!state.session().isAuthenticated());
        QCOMPARE(busy.size(), 2); // up once, down once
        QCOMPARE(m_fixture.requestsTo(logoutPath).size(), 1);
    }

    // ---- Preferences ----

    void preferencesReadDefaultsWithoutWriting()
    {
        AppState& state = m_fixture.makeState();
        // init() has removed the settings file, so these four values can only be the built-in
        // defaults.
        QCOMPARE(state.settings().retentionDays(), 10);
        QCOMPARE(state.settings().autoCopyLink(), true);
        QCOMPARE(state.settings().notifyOnComplete(), true);
        QCOMPARE(state.settings().sendEmailReceipt(), false);
        // The free plan offers 10 days, so signing in replaces nothing either.
        QVERIFY(m_fixture.configureUser({{"plan", "free"}, {"default_retention_days", 7}}));
        QVERIFY(m_fixture.signIn(state));
        // The check is for the file itself, as even a default written back would create it. A
        // stored default would stay fixed should the built-in one change.
        QVERIFY(!QFile::exists(m_fixture.settingsFilePath()));
    }

    void storedPreferencesOfAnotherTypeReadAsDefaults_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<qint64>("retention");
        QTest::addColumn<bool>("autoCopy");
        // "valid" is only a marker, which the test replaces by 3 for the days and false for the
        // link. The other rows write their text under both keys as it stands.
        QTest::newRow("values") << QStringLiteral("valid") << qint64(3) << false;
        QTest::newRow("text") << QStringLiteral("abc") << qint64(10) << true;
        QTest::newRow("empty") << QString() << qint64(10) << true;
    }
    void storedPreferencesOfAnotherTypeReadAsDefaults()
    {
        QFETCH(QString, stored);
        QFETCH(qint64, retention);
        QFETCH(bool, autoCopy);
        {
            // The scope ends before the state is made, so the values are written out by the time
            // the state reads them.
            QSettings settings;
            settings.setValue(QStringLiteral("cx_retention_days"),
                              stored == u"valid" ? QStringLiteral("3") : stored);
            settings.setValue(QStringLiteral("cx_auto_copy_link"),
                              stored == u"valid" ? QStringLiteral("false") : stored);
        }
        AppState& state = m_fixture.makeState();
        // Text that is no number must give the default of 10. A plain conversion would give 0
        // days.
        QCOMPARE(state.settings().retentionDays(), retention);
        QCOMPARE(state.settings().autoCopyLink(), autoCopy);
    }

    void preferencesAreStoredUnderTheirKeys()
    {
        AppState& state = m_fixture.makeState();
        state.settings().setRetentionDays(5);
        state.settings().setAutoCopyLink(false);
        state.settings().setNotifyOnComplete(false);
        state.settings().setSendEmailReceipt(true);
        // Reads by key through an object of its own. Renaming a key would fail here, and with it
        // the choices stored by users would be lost.
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("cx_retention_days")).toLongLong(), 5);
        QCOMPARE(settings.value(QStringLiteral("cx_auto_copy_link")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("cx_notify_on_complete")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("cx_send_email_receipt")).toBool(), true);
        QCOMPARE(m_fixture.makeState().settings().retentionDays(), 5); // read back by a new state
    }

    void retentionIsNormalisedWhenProfileArrives_data()
    {
        QTest::addColumn<bool>("atStartup");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("expected");
        // Gives eight rows, four for each moment the profile can arrive. A stored value that the
        // plan does not offer is replaced by the account's default of 7: 30 on the free plan, 2 on
        // the pro plan. An offered one stays. The plan is written Pro and PRO to show that case
        // does not matter.
        for (const bool atStartup : {true, false}) {
            const char* when = atStartup ? "start-up" : "sign-in";
            QTest::addRow("%s, free plan, 30 not offered", when)
                << atStartup << QStringLiteral("free") << qint64(30) << qint64(7);
            QTest::addRow("%s, free plan, 5 offered", when)
                << atStartup << QStringLiteral("free") << qint64(5) << qint64(5);
            QTest::addRow("%s, Pro plan, 30 offered", when)
                << atStartup << QStringLiteral("Pro") << qint64(30) << qint64(30);
            QTest::addRow("%s, pro plan, 2 not offered", when)
                << atStartup << QStringLiteral("PRO") << qint64(2) << qint64(7);
        }
    }
    void retentionIsNormalisedWhenProfileArrives()
    {
        QFETCH(bool, atStartup);
        QFETCH(QString, plan);
        QFETCH(qint64, stored);
        QFETCH(qint64, expected);
        QVERIFY(m_fixture.configureUser({{"plan", plan}, {"default_retention_days", 7}}));
        // Written before the state is made, which reads its preferences from here.
        QSettings().setValue(QStringLiteral("cx_retention_days"), stored);

        AppState& state = m_fixture.makeState();
        // Both ways lead to the same rule: a stored session is restored by bootstrap(), or the
        // user signs in with a code.
        if (atStartup) {
            KeychainService::saveSessionToken(storedToken(), QString::fromLatin1(AppStateFixture::email));
            blockOn(state.bootstrap());
            QVERIFY(state.session().isAuthenticated());
        } else {
            QVERIFY(m_fixture.signIn(state));
        }
        QCOMPARE(state.settings().retentionDays(), expected);
        // The replacement is also written to the store; otherwise the next start would begin with
        // the value that is not offered.
        QCOMPARE(QSettings().value(QStringLiteral("cx_retention_days")).toLongLong(), expected);
    }

    void versionTextComesFromTheApplication()
    {
        // The version belongs to the whole process, so it is kept here and put back at the end.
        const QString before = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4"));
        QCOMPARE(Settings::appVersionString(), QStringLiteral("v2.3.4"));
        QCoreApplication::setApplicationVersion(QString());
        // Without a version from the application, the text falls back to a built-in one, so the
        // settings page never shows a bare v.
        QCOMPARE(Settings::appVersionString(), QStringLiteral("v1.0.2"));
        QCoreApplication::setApplicationVersion(before);
    }

    // ---- Observers and the log ----

    void everyWritablePropertyNotifiesOnEveryAssignment()
    {
        AppState& state = m_fixture.makeState();
        const QList<QObject*> objects{&state, &state.session(), &state.recentTransfers(), &state.uploads(),
                                      &state.settings()};
        for (QObject* object : objects) {
            const QMetaObject* meta = object->metaObject();
            // Begins at propertyOffset() to leave out what QObject brings along: objectName is
            // writable but signals only real changes. Properties added to these classes later are
            // covered without touching the test.
            for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                if (!property.isWritable())
                    continue;
                QVERIFY2(property.hasNotifySignal(), property.name());
                QSignalSpy spy(object, property.notifySignal());
                // Writes back the value just read, so neither write changes anything and both
                // signals come from the assignment alone.
                const QVariant value = property.read(object);
                QVERIFY(property.write(object, value));
                QVERIFY(property.write(object, value)); // the same value again still notifies
                // Two writes, two signals. A setter that returns early on an equal value would
                // give 0.
                QVERIFY2(spy.size() == 2, property.name());
            }
        }
    }

    void operationsNotifyEvenWithoutChange()
    {
        // A new state is at the email step with no error and no upload, so the calls below have
        // nothing to change and still have to signal.
        AppState& state = m_fixture.makeState();
        QSignalSpy step(&state.session(), &Session::authStepChanged);
        QSignalSpy authError(&state.session(), &Session::authErrorMessageChanged);
        QSignalSpy banner(&state, &AppState::errorMessageChanged);
        QSignalSpy snapshot(&state.uploads(), &Uploads::uploadSnapshotChanged);
        state.session().resetAuthToEmailStep();
        state.session().resetAuthToEmailStep();
        state.clearErrorMessage();
        state.uploads().cancelUpload();
        // Each of the two resets signals both the step and the error; clearing the banner and
        // cancelling the upload signal once each.
        QCOMPARE(step.size(), 2);
        QCOMPARE(authError.size(), 2);
        QCOMPARE(banner.size(), 1);
        QCOMPARE(snapshot.size(), 1);
    }

    void logNamesNoSecret()
    {
        // Switched on before the state is made, so that its first messages are recorded as well.
        QLoggingCategory::setFilterRules(QStringLiteral("corvex.*=true"));
        MessageRecorder recorder;
        AppState& state = m_fixture.makeState();
        QVERIFY(m_fixture.signIn(state));
        const QString code = m_fixture.lastCode();
        // Copied now, because the sign-out below removes the token from the keychain.
        const QString token = *KeychainService::loadSessionToken();
        blockOn(state.recentTransfers().loadTransfers(true, std::nullopt));
        // Sign-in, list, upload and sign-out each handle the token, so all four run before the
        // messages are searched.
        state.uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("logged.txt"), 100)});
        QVERIFY(waitUntil([&] { return !state.uploads().uploadSnapshot().phase.isActive(); }));
        blockOn(state.session().logout());
        // Filter rules hold for the whole process, so the categories are turned off again for the
        // tests that follow.
        QLoggingCategory::setFilterRules(QStringLiteral("corvex.*=false"));

        const QStringList& messages = MessageRecorder::messages();
        // Without this check, an empty log would pass the loop below and prove nothing.
        QVERIFY(!messages.isEmpty()); // the state says what it does when asked
        for (const QString& message : messages) {
            QVERIFY2(!message.contains(token), qPrintable(message));
            QVERIFY2(!message.contains(code), qPrintable(message));
            // Compared without regard to case, so an address logged in another spelling is found
            // too.
            QVERIFY2(!message.contains(QLatin1String(AppStateFixture::email), Qt::CaseInsensitive),
                     qPrintable(message));
        }
    }
};

QTEST_MAIN(TestAppState)
#include "tst_appstate.moc"
