#include "answeringchooser.h"
#include "app/appdelegate.h"
#include "appstatefixture.h"
#include "fakenotificationserver.h"
#include "viewmodels/appstate.h"
#include "views/popoverviews.h"
#include "watchdog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include <algorithm>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(corvex::AppDelegate::Shell)

// The popover's window exists only while it is shown and for the release delay after: made on a show,
// released once hidden for the delay (milliseconds here), made again on the next show.
class TestPopoverRelease : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<Watchdog> m_watchdog;

    AppDelegate& launched(AppDelegate::Shell shell, const QUrl& root, std::chrono::milliseconds releaseDelay)
    {
        m_delegate = std::make_unique<AppDelegate>(m_fixture.client(), root,
                                                   std::make_unique<AnsweringChooser>(), releaseDelay);
        m_delegate->applicationDidFinishLaunching(shell);
        return *m_delegate;
    }

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        m_watchdog = std::make_unique<Watchdog>();
        m_fixture.reset();
    }
    void cleanup()
    {
        m_delegate.reset();
        m_watchdog.reset();
    }

    // The popover's window goes once it has stayed hidden for the release delay; the next show makes it
    // again, on the screen the state calls for, and it works as before.
    void popoverIsReleasedWhenHiddenAndMadeAgain_data()
    {
        QTest::addColumn<AppDelegate::Shell>("shell");
        QTest::newRow("tray") << AppDelegate::Shell::statusItem;
        QTest::newRow("no tray: a window") << AppDelegate::Shell::window;
    }
    void popoverIsReleasedWhenHiddenAndMadeAgain()
    {
        QFETCH(AppDelegate::Shell, shell);
        FakeNotificationServer server;
        QVERIFY(server.start());
        AppDelegate& delegate = launched(shell, PopoverViews::rootViewUrl(), 50ms);
        QVERIFY(m_fixture.signIn(delegate.appState()));
        delegate.showPopover();
        const QPointer<PopoverWindow> first = delegate.popover();
        QVERIFY(first && first->isVisible());
        QVERIFY(waitUntil([&] { return first->isActive(); }));
        QTest::keyClick(first, Qt::Key_Escape);
        // The key's events may have run the release already.
        QVERIFY(!first || !first->isVisible());
        QVERIFY(waitUntil([&] { return !first; }));
        QVERIFY(!delegate.popover());
        QVERIFY(!delegate.appState().isPopoverOpen());

        // A released popover is a hidden one: the end of an upload is announced.
        delegate.appState().uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("unwatched.txt"), 100)});
        QVERIFY(waitUntil([&] { return server.notifications.size() == 1; }));
        QVERIFY(!delegate.popover());

        // An upload held on its chunk, shown by the popover made again.
        QVERIFY(m_fixture.service().addFault(
            {{"path", "/api/upload_chunk.php"}, {"action", "upload"}, {"stall", true}}));
        delegate.appState().uploads().uploadURLs(
            {m_fixture.writeFile(QStringLiteral("watched.txt"), 100'000)});
        QVERIFY(waitUntil([&] { return delegate.appState().uploads().uploadSnapshot().percentInt() > 0; }));
        delegate.showPopover();
        const QPointer<PopoverWindow> again = delegate.popover();
        QVERIFY(again && again->isVisible());
        QVERIFY(delegate.appState().isPopoverOpen());
        QVERIFY(again->rootItem());
        const auto* percentage = again->rootItem()->findChild<QQuickItem*>(QStringLiteral("percentage"));
        QVERIFY(percentage);
        QVERIFY(waitUntil([&] { return percentage->isVisible(); }));
        QVERIFY(percentage->property("text").toString().endsWith(u'%'));
        // The window shell's title carries the progress it missed while there was no window.
        if (shell == AppDelegate::Shell::window)
            QVERIFY2(again->title().startsWith(u"Corvex \u2014 "), qPrintable(again->title()));
        QVERIFY(waitUntil([&] { return again->isActive(); }));
        QTest::keyClick(again, Qt::Key_Escape);
        QVERIFY(!again || !again->isVisible());
        QVERIFY(!delegate.appState().isPopoverOpen());
        delegate.appState().uploads().cancelUpload();
    }

    // A tray never opened does the popover's one-time loading while idle, and leaves no window behind;
    // the first show after it works as any other.
    void trayNeverShownLoadsOnceWhileIdleAndLeavesNoWindow()
    {
        constexpr auto releaseDelay = 50ms;
        AppDelegate& delegate =
            launched(AppDelegate::Shell::statusItem, PopoverViews::rootViewUrl(), releaseDelay);
        QVERIFY(m_fixture.signIn(delegate.appState()));
        // Nothing to wait for but time: the idle work comes once the delay has passed.
        QTest::qWait(int(4 * releaseDelay.count()));
        QVERIFY(!delegate.popover());
        QVERIFY(!delegate.appState().isPopoverOpen());
        const auto popovers = [] {
            const QWindowList windows = QGuiApplication::allWindows();
            return std::count_if(windows.cbegin(), windows.cend(), [](const QWindow* window) {
                return qobject_cast<const PopoverWindow*>(window);
            });
        };
        QCOMPARE(popovers(), 0);

        delegate.showPopover();
        QVERIFY(delegate.popover() && delegate.popover()->isVisible());
        QVERIFY(delegate.popover()->rootItem());
        QCOMPARE(popovers(), 1);
        QVERIFY(delegate.appState().isPopoverOpen());
    }

    // A show while the release is awaited keeps the window, and the wait starts again at the next hide.
    void showWhileAwaitingTheReleaseKeepsThePopover()
    {
        constexpr auto releaseDelay = 300ms;
        AppDelegate& delegate = launched(
            AppDelegate::Shell::statusItem,
            QUrl::fromLocalFile(QStringLiteral(CORVEX_TEST_QML_DIR "/TestPopoverRoot.qml")), releaseDelay);
        delegate.togglePopover();
        const QPointer<PopoverWindow> popover = delegate.popover();
        QVERIFY(popover);
        delegate.togglePopover();
        QVERIFY(!popover->isVisible());
        QCoreApplication::processEvents();
        delegate.togglePopover();
        QVERIFY(popover->isVisible());

        // Nothing to wait for but time: a release still due would come within the delay.
        QTest::qWait(int(3 * releaseDelay.count()));
        QVERIFY(popover);
        QCOMPARE(delegate.popover(), popover.data());
        QVERIFY(popover->isVisible());
        delegate.togglePopover();
        QVERIFY(waitUntil([&] { return !popover; }));
    }
};

QTEST_MAIN(TestPopoverRelease)
#include "tst_popoverrelease.moc"
