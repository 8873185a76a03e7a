// What an upload's end posts and what the notification's buttons do: the link copied as the row copies it,
// the transfer's page opened, a failed upload tried again, the popover asked for. Against the local service,
// a real keyring, a fake notification server on a private bus and the clipboard of the offscreen platform.

#include "appstatefixture.h"
#include "coroutest.h"
#include "fakenotificationserver.h"
#include "models/l10n.h"
#include "platform/notificationservice.h"
#include "services/chunkprotocol.h"
#include "viewmodels/uploadnotifier.h"
#include "watchdog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

const QString chunkPath = QLatin1String(chunkprotocol::endpointPath);

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

class TestAppStateNotifications : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    FakeNotificationServer* m_server = nullptr;
    BrowserRecorder m_browser;
    std::unique_ptr<Watchdog> m_watchdog;

    // Signed in, with the link left off the clipboard, so that only a button puts it there.
    AppState& signedInState()
    {
        AppState& state = m_fixture.makeState();
        if (!m_fixture.signIn(state))
            qFatal("sign-in failed");
        state.settings().setAutoCopyLink(false);
        return state;
    }

    static bool ended(const AppState& state) { return !state.uploads().uploadSnapshot().phase.isActive(); }

    // Uploads a small file and waits for its notification; answers the server's id of it.
    uint uploadAndWaitForNotification(AppState& state, const QString& name)
    {
        const qsizetype before = m_server->notifications.size();
        state.uploads().uploadURLs({m_fixture.writeFile(name, 10)});
        if (!waitUntil([&] { return ended(state) && m_server->notifications.size() == before + 1; }))
            return 0;
        return uint(m_server->notifications.size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        m_browser.install();
    }
    void cleanupTestCase() { m_browser.uninstall(); }
    void init()
    {
        m_watchdog = std::make_unique<Watchdog>(120s);
        m_fixture.reset();
        m_server = new FakeNotificationServer;
        m_server->capabilities.append(QStringLiteral("actions"));
        QVERIFY(m_server->start());
        QGuiApplication::clipboard()->clear();
        m_browser.opened.clear();
    }
    void cleanup()
    {
        m_fixture.destroyState();
        delete m_server;
        m_server = nullptr;
        m_watchdog.reset();
    }

    void completionOffersShowCopyAndOpen()
    {
        AppState& state = signedInState();
        QVERIFY(uploadAndWaitForNotification(state, QStringLiteral("offer.txt")));
        QCOMPARE(
            m_server->notifications.first().actions,
            QStringList({QStringLiteral("default"), L10n::tr("menu_open_popover"),
                         QString::fromLatin1(UploadNotifier::copyLinkActionKey), L10n::tr("copy_link"),
                         QString::fromLatin1(UploadNotifier::openActionKey), L10n::tr("notif_action_open")}));
    }

    void copyLinkCopiesAsTheRowDoes()
    {
        AppState& state = signedInState();
        const uint id = uploadAndWaitForNotification(state, QStringLiteral("copy.txt"));
        QVERIFY(id);
        const Transfer transfer = state.recentTransfers().transfers().first();
        QCOMPARE(clipboardText(), QString());
        QVERIFY(!state.recentTransfers().copiedTransferId());

        m_server->invokeAction(id, QString::fromLatin1(UploadNotifier::copyLinkActionKey));
        QVERIFY(waitUntil([&] { return clipboardText() == transfer.downloadUrl; }));
        QCOMPARE(state.recentTransfers().copiedTransferId(), transfer.id);
        QVERIFY(m_browser.opened.isEmpty());
    }

    void openOpensTheTransfersPage()
    {
        AppState& state = signedInState();
        const uint id = uploadAndWaitForNotification(state, QStringLiteral("open.txt"));
        QVERIFY(id);
        m_server->invokeAction(id, QString::fromLatin1(UploadNotifier::openActionKey));
        QVERIFY(waitUntil([&] { return !m_browser.opened.isEmpty(); }));
        QCOMPARE(m_browser.opened,
                 QList<QUrl>{QUrl(state.recentTransfers().transfers().first().downloadUrl)});
        QCOMPARE(clipboardText(), QString());
    }

    // A click on the notification asks for the popover, with the token the server sent for that click.
    void clickAsksForThePopoverWithItsToken()
    {
        AppState& state = signedInState();
        const uint id = uploadAndWaitForNotification(state, QStringLiteral("click.txt"));
        QVERIFY(id);
        QSignalSpy requested(&state, &AppState::popoverRequested);
        m_server->sendActivationToken(id, QStringLiteral("click-token"));
        m_server->invokeAction(id, QStringLiteral("default"));
        QVERIFY(waitUntil([&] { return requested.size() == 1; }));
        QCOMPARE(requested.first().first().toString(), QStringLiteral("click-token"));
    }

    // Each notification acts on its own transfer, and a closed one on none. Signals of one connection arrive
    // in order, so by the time the second copy lands the first open has been handled.
    void buttonsActOnTheirOwnTransferUntilClosed()
    {
        AppState& state = signedInState();
        const uint first = uploadAndWaitForNotification(state, QStringLiteral("first.txt"));
        const uint second = uploadAndWaitForNotification(state, QStringLiteral("second.txt"));
        QVERIFY(first && second);
        const QList<Transfer> listed = state.recentTransfers().transfers();
        QCOMPARE(listed[1].title, QStringLiteral("first.txt"));

        m_server->invokeAction(first, QString::fromLatin1(UploadNotifier::copyLinkActionKey));
        QVERIFY(waitUntil([&] { return clipboardText() == listed[1].downloadUrl; }));
        QCOMPARE(state.recentTransfers().copiedTransferId(), listed[1].id);

        m_server->closeNotification(first);
        m_server->invokeAction(first, QString::fromLatin1(UploadNotifier::openActionKey));
        m_server->invokeAction(second, QString::fromLatin1(UploadNotifier::copyLinkActionKey));
        QVERIFY(waitUntil([&] { return clipboardText() == listed[0].downloadUrl; }));
        QVERIFY(m_browser.opened.isEmpty());
    }

    // Announced as a completion is: with the preference on, and only when the popover is not in front of
    // the user.
    void failureIsAnnouncedWhenThePopoverIsNotWatched_data()
    {
        QTest::addColumn<bool>("notifyOnComplete");
        QTest::addColumn<bool>("popoverOpen");
        QTest::addColumn<bool>("popoverActive");
        QTest::addColumn<bool>("announced");
        QTest::newRow("popover hidden") << true << false << false << true;
        QTest::newRow("popover open behind other windows") << true << true << false << true;
        QTest::newRow("popover open and active") << true << true << true << false;
        QTest::newRow("preference off") << false << false << false << false;
    }
    void failureIsAnnouncedWhenThePopoverIsNotWatched()
    {
        QFETCH(bool, notifyOnComplete);
        QFETCH(bool, popoverOpen);
        QFETCH(bool, popoverActive);
        QFETCH(bool, announced);
        AppState& state = signedInState();
        state.settings().setNotifyOnComplete(notifyOnComplete);
        if (popoverOpen)
            state.onPopoverOpened();
        state.setPopoverActive(popoverActive);
        state.uploads().uploadURLs({QUrl::fromLocalFile(m_fixture.filePath(QStringLiteral("missing.txt")))});
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), UploadPhase::Kind::Failed);

        // Messages of one connection arrive in order: a failure notification would come before the marker.
        blockOn(NotificationService::postUploadCompleted(QStringLiteral("marker")));
        QCOMPARE(m_server->notifications.size(), announced ? 2 : 1);
        if (!announced)
            return;
        const FakeNotificationServer::Notification& posted = m_server->notifications.first();
        QCOMPARE(posted.summary, L10n::tr("notif_upload_failed_title"));
        QCOMPARE(posted.body, state.uploads().uploadSnapshot().phase.message());
        QCOMPARE(posted.actions, QStringList({QStringLiteral("default"), L10n::tr("menu_open_popover"),
                                              QString::fromLatin1(UploadNotifier::retryActionKey),
                                              L10n::tr("notif_action_retry")}));
    }

    void tryAgainUploadsOnceMore()
    {
        AppState& state = signedInState();
        QVERIFY(m_fixture.service().addFault({{"path", chunkPath}, {"action", "assemble"}, {"status", 500}}));
        const uint failed = uploadAndWaitForNotification(state, QStringLiteral("again.bin"));
        QVERIFY(failed);
        QCOMPARE(state.uploads().uploadSnapshot().phase.kind(), UploadPhase::Kind::Failed);

        m_server->invokeAction(failed, QString::fromLatin1(UploadNotifier::retryActionKey));
        QVERIFY(waitUntil([&] { return !state.recentTransfers().transfers().isEmpty(); }));
        QCOMPARE(state.recentTransfers().transfers().first().title, QStringLiteral("again.bin"));
        QVERIFY(waitUntil([&] { return ended(state); }));
        QCOMPARE(state.uploads().uploadSnapshot(), UploadProgressSnapshot::idle());

        // The failure is behind us: the same button once more uploads nothing, and the completion's own
        // notification (posted meanwhile) is the last one.
        QVERIFY(waitUntil([&] { return m_server->notifications.size() == 2; }));
        m_server->invokeAction(failed, QString::fromLatin1(UploadNotifier::retryActionKey));
        blockOn(NotificationService::postUploadCompleted(QStringLiteral("marker")));
        QVERIFY(ended(state));
        QCOMPARE(m_fixture.chunkRequests(QStringLiteral("assemble")).size(), 2);
    }
};

QTEST_MAIN(TestAppStateNotifications)
#include "tst_appstatenotifications.moc"
