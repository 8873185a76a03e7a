/*
 * Drives the application delegate through launch, tray menu, file choosing, popover placement and
 * files handed over, with a chooser that the test answers by hand. Each test starts from a reset
 * fixture and makes its own delegate, either launched at once or left unlaunched to check what
 * happens before. Tray clicks and menu items are triggered directly, and the tests then read the
 * delegate's windows and state. Uploads and focus changes need the event loop, so their results
 * are awaited.
 */
#include "answeringchooser.h"
#include "app/appdelegate.h"
#include "app/statusitem.h"
#include "appstatefixture.h"
#include "fakenotificationserver.h"
#include "models/l10n.h"
#include "viewmodels/appstate.h"
#include "watchdog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QJsonObject>
#include <QMenu>
#include <QQuickItem>
#include <QTest>
#include <QWindow>

using namespace corvex;
using namespace corvex::test;

namespace {

// The tests expect this root to make the popover 320 wide, and 200 high when signed out but 260
// when signed in.
const QUrl testRoot = QUrl::fromLocalFile(QStringLiteral(CORVEX_TEST_QML_DIR "/TestPopoverRoot.qml"));

// Gives one name per matching request, in the order the fixture lists them, so comparing the
// result with a list checks the order of the uploads as well as their names.
QStringList uploadedFileNames(AppStateFixture& fixture)
{
    QStringList names;
    for (const QJsonObject& request : fixture.chunkRequests(QStringLiteral("upload")))
        names.append(request[u"fields"][u"file_name"].toString());
    return names;
}

} // namespace

// Lets the shell kind be a column of a test's data table.
Q_DECLARE_METATYPE(corvex::AppDelegate::Shell)

class TestAppDelegate : public QObject
{
    Q_OBJECT

    AppStateFixture m_fixture;
    std::unique_ptr<AppDelegate> m_delegate;
    // Borrowed: ownership moves into the delegate, so this may be used only while the delegate
    // made with it lives.
    AnsweringChooser* m_chooser = nullptr;
    std::unique_ptr<Watchdog> m_watchdog;

    AppDelegate& makeDelegate()
    {
        // The old delegate has to go first; the assignment below builds the new one before it
        // drops the old, so both would otherwise live at once.
        m_delegate.reset();
        auto chooser = std::make_unique<AnsweringChooser>();
        // Taken before the move, which leaves the local pointer null.
        m_chooser = chooser.get();
        m_delegate = std::make_unique<AppDelegate>(m_fixture.client(), testRoot, std::move(chooser));
        return *m_delegate;
    }
    AppDelegate& launched(AppDelegate::Shell shell = AppDelegate::Shell::statusItem)
    {
        makeDelegate().applicationDidFinishLaunching(shell);
        return *m_delegate;
    }
    QAction* menuItem(const char* key) const
    {
        // Actions are found by object name, which is the key of their text, so the lookup does not
        // depend on the wording shown.
        return m_delegate->statusMenu()->findChild<QAction*>(QString::fromLatin1(key));
    }
    // A click as the host reports it: with its position, or with none (the pointer then stands in).
    void clickTrayIcon(std::optional<QPoint> position = std::nullopt)
    {
        // Emitting the icon's own signal needs no real tray host to deliver a click.
        emit m_delegate->statusItem()->activated(position);
    }

private slots:
    // The fixture starts once for the whole run; if this fails, QTest runs none of the test
    // functions.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // QTest calls init() and cleanup() around each data row too, so a row never inherits the
        // watchdog or the delegate of the row before.
        m_watchdog = std::make_unique<Watchdog>();
        m_fixture.reset();
    }
    void cleanup()
    {
        // The delegate goes before the watchdog, so a teardown that hangs is still being watched.
        m_delegate.reset();
        m_watchdog.reset();
    }

    void launchRunsInOrder_data()
    {
        QTest::addColumn<AppDelegate::Shell>("shell");
        QTest::newRow("tray") << AppDelegate::Shell::statusItem;
        QTest::newRow("no tray: a window") << AppDelegate::Shell::window;
    }
    void launchRunsInOrder()
    {
        QFETCH(AppDelegate::Shell, shell);
        // An earlier launch in this process may have left this off. Turning it on makes the check
        // below prove that this launch switches it off, and does so before the restore starts.
        QApplication::setQuitOnLastWindowClosed(true);
        AppDelegate& delegate = makeDelegate();
        QVERIFY(delegate.appState().session().isBootstrapping()); // AppState exists before launching

        // What exists when the session restore starts.
        struct Seen
        {
            bool quitsWithLastWindow = true;
            bool statusItem = false;
            bool popoverMade = false;
            bool pickerReachesDelegate = false;
        };
        // Stays empty if the signal never comes, which the first check after the launch catches.
        std::optional<Seen> atBootstrap;
        // Samples the delegate from inside the first change signal, because a check after the
        // launch could not tell in which order things were made. Later changes are ignored, or
        // they would overwrite the sample.
        connect(&delegate.appState().session(), &Session::isBootstrappingChanged, this, [&] {
            if (atBootstrap)
                return;
            atBootstrap = Seen{.quitsWithLastWindow = QApplication::quitOnLastWindowClosed(),
                               .statusItem = delegate.statusItem() != nullptr,
                               .popoverMade = delegate.popover() != nullptr};
            // Asking the state for the picker here shows that its request is already connected:
            // the kind menu exists only if the delegate received it.
            delegate.appState().openFilePicker();
            atBootstrap->pickerReachesDelegate = delegate.chooserKindMenu() != nullptr;
        });
        // The sample has to be taken during this call, as the check that follows waits for
        // nothing.
        delegate.applicationDidFinishLaunching(shell);

        QVERIFY(atBootstrap);
        QVERIFY(!atBootstrap->quitsWithLastWindow);
        QCOMPARE(atBootstrap->statusItem, shell == AppDelegate::Shell::statusItem);
        // The popover is made when it first shows, which only the window shell does at start.
        QVERIFY(!atBootstrap->popoverMade);
        QVERIFY(atBootstrap->pickerReachesDelegate);
        // Closes the menu that the handler above opened, so it does not stay up for the rest of
        // the test.
        delegate.chooserKindMenu()->hide();
        if (shell == AppDelegate::Shell::window)
            QVERIFY(delegate.popover() && delegate.popover()->isVisible() && delegate.popover()->rootItem());
        else
            QVERIFY(!delegate.popover());
        QCOMPARE(delegate.appState().isPopoverOpen(), shell == AppDelegate::Shell::window);

        // The menu-bar title reaches the icon's tooltip, or the window's title.
        QVERIFY(m_fixture.signIn(delegate.appState()));
        // The title is compared right after this call with no wait, so it has to change in the
        // same turn in which the upload begins.
        delegate.appState().uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("a.txt"), 100)});
        if (shell == AppDelegate::Shell::statusItem)
            QCOMPARE(delegate.statusItem()->toolTip(), u"Corvex \u2014 ...");
        else
            QCOMPARE(delegate.popover()->title(), u"Corvex \u2014 ...");
        QVERIFY(waitUntil([&] { return delegate.appState().recentTransfers().transfers().size() == 1; }));
        // The list entry and the end of the active phase are separate changes; the idle tooltip is
        // certain only after the second.
        QVERIFY(waitUntil([&] { return !delegate.appState().uploads().uploadSnapshot().phase.isActive(); }));
        if (shell == AppDelegate::Shell::statusItem) {
            QCOMPARE(delegate.statusItem()->toolTip(), u"Corvex");
            // A whole upload has run by now, and still nothing but a request to show may create
            // the popover.
            QVERIFY(!delegate.popover());
        }
    }

    void menuHasItsItemsInOrder()
    {
        AppDelegate& delegate = launched();
        QMenu* menu = delegate.statusMenu();
        QCOMPARE(delegate.statusItem()->menu(), menu);

        QStringList texts;
        QStringList shortcuts;
        for (const QAction* action : menu->actions()) {
            texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
            // Separators and items without a shortcut both give an empty string, so of the six
            // entries only the last names a key.
            shortcuts.append(action->shortcut().toString(QKeySequence::PortableText));
        }
        QCOMPARE(texts, (QStringList{u"Open Corvex"_qs, u"Upload Files…"_qs, u"Upload Folder…"_qs,
                                     u"Open Website"_qs, u"---"_qs, u"Quit Corvex"_qs}));
        QCOMPARE(shortcuts, (QStringList{{}, {}, {}, {}, {}, u"Ctrl+Q"_qs}));
        QCOMPARE(menuItem("menu_quit"), menu->actions().last());

        // The first item shows the popover, for hosts that open the menu on a left click, and never hides it.
        menuItem("menu_open_popover")->trigger();
        QVERIFY(delegate.popover()->isVisible());
        menuItem("menu_open_popover")->trigger();
        QVERIFY(delegate.popover()->isVisible());
        delegate.closePopover();

        BrowserRecorder browser;
        browser.install();
        menuItem("menu_open_web")->trigger();
        browser.uninstall();
        QCOMPARE(browser.opened.size(), 1);
        // Only the host is compared, so the test does not depend on which page of the site is
        // opened.
        QCOMPARE(browser.opened.first().host(), m_fixture.service().baseUrl().host());

        menuItem("menu_upload_files")->trigger();
        QCOMPARE(m_chooser->asked, QList{FileChooser::Kind::files});
        // An empty answer is a cancel. It is needed here because a chooser still open would make
        // the delegate ignore the next request.
        m_chooser->answer({});
        menuItem("menu_upload_folder")->trigger();
        QCOMPARE(m_chooser->asked, (QList{FileChooser::Kind::files, FileChooser::Kind::folder}));
        m_chooser->answer({});
    }

    void iconIsRedrawnOnlyWhenTheTitleChanges()
    {
        StatusItem* item = launched().statusItem();
        // A cache key stays the same while an icon's content is untouched, so equal keys show that
        // nothing was redrawn.
        const qint64 idle = item->icon().cacheKey();
        item->setTitle(u" 42%"_qs);
        const qint64 at42 = item->icon().cacheKey();
        QVERIFY(at42 != idle);
        // The same title again must leave the icon alone; progress can report one percentage many
        // times.
        item->setTitle(u" 42%"_qs);
        QCOMPARE(item->icon().cacheKey(), at42);
        item->setTitle(u" 43%"_qs);
        QVERIFY(item->icon().cacheKey() != at42);
        QCOMPARE(item->toolTip(), u"Corvex \u2014 43%");
        // Clearing the title must bring back the very key seen at the start, so the idle icon has
        // to be reused and not drawn anew.
        item->setTitle(std::nullopt);
        QCOMPARE(item->icon().cacheKey(), idle);
        QCOMPARE(item->toolTip(), u"Corvex");
    }

    void chooserUploadsWhatWasChosen_data()
    {
        QTest::addColumn<QStringList>("chosen");
        // The names are not in alphabetical order, so the comparison at the end shows that the
        // order of choice is kept, not a sorted one.
        QTest::newRow("three files") << QStringList{u"c.txt"_qs, u"a.txt"_qs, u"b.txt"_qs};
        QTest::newRow("cancelled") << QStringList{};
    }
    void chooserUploadsWhatWasChosen()
    {
        QFETCH(QStringList, chosen);
        AppDelegate& delegate = launched();
        QVERIFY(m_fixture.signIn(delegate.appState()));
        delegate.showPopover();

        menuItem("menu_upload_files")->trigger();
        QVERIFY(delegate.isPresentingOpenPanel());
        // The popover, above every window, would cover the chooser.
        QVERIFY(!delegate.popover()->isVisible());
        // One chooser at a time.
        menuItem("menu_upload_folder")->trigger();
        // The count stays at one because the second request never reached the chooser.
        QCOMPARE(m_chooser->asked.size(), 1);

        QList<QUrl> urls;
        for (const QString& name : chosen)
            urls.append(m_fixture.writeFile(name, 1000));
        m_chooser->answer(urls);

        QVERIFY(!delegate.isPresentingOpenPanel());
        // The popover was open before the chooser, so it comes back after the answer, whether
        // files were chosen or not.
        QVERIFY(delegate.popover()->isVisible());
        QVERIFY(delegate.appState().isPopoverOpen());
        if (chosen.isEmpty()) {
            // An upload would have left the idle phase at once.
            QVERIFY(!delegate.appState().uploads().uploadSnapshot().phase.isActive());
            QVERIFY(uploadedFileNames(m_fixture).isEmpty());
            return;
        }
        QVERIFY(waitUntil([&] { return delegate.appState().recentTransfers().transfers().size() == 1; }));
        QCOMPARE(uploadedFileNames(m_fixture), chosen);
    }

    void uploadButtonOffersFilesAndFolder()
    {
        AppDelegate& delegate = launched();
        delegate.showPopover();
        // The chooser takes one kind per request, so the upload button first opens a menu, and the
        // entry picked there decides the kind.
        delegate.appState().openFilePicker();
        QMenu* kinds = delegate.chooserKindMenu();
        QVERIFY(kinds && kinds->isVisible());
        QCOMPARE(kinds->actions().size(), 2);
        QCOMPARE(kinds->actions().at(0)->text(), L10n::tr("menu_upload_files"));
        QCOMPARE(kinds->actions().at(1)->text(), L10n::tr("menu_upload_folder"));
        kinds->actions().at(1)->trigger();
        QCOMPARE(m_chooser->asked, QList{FileChooser::Kind::folder});
        m_chooser->answer({});
    }

    void popoverStaysUntilClosedOnPurpose()
    {
        AppDelegate& delegate = launched();
        // The popover does not exist before this first click, which both makes and shows it.
        clickTrayIcon();
        PopoverWindow* popover = delegate.popover();
        QVERIFY(popover);
        QCOMPARE(popover->width(), 320);
        QCOMPARE(popover->height(), 200);
        QVERIFY(popover->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(popover->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(popover->isVisible());
        QVERIFY(delegate.appState().isPopoverOpen());
        // Focus is granted by the window system some time after the window shows, so it is polled
        // for.
        QTRY_COMPARE(QGuiApplication::focusWindow(), popover);

        // Another window takes the focus, as a file manager does when a drag starts there.
        QWindow other;
        other.resize(200, 200);
        other.show();
        other.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
        // Gives a close on loss of focus time to happen; checked at once, the popover could still
        // be visible and the test would pass wrongly.
        QTest::qWait(50);
        QVERIFY(popover->isVisible());
        QVERIFY(delegate.appState().isPopoverOpen());

        // A second click on the icon closes it, a third opens it again; Escape closes it.
        clickTrayIcon();
        QVERIFY(!popover->isVisible());
        QVERIFY(!delegate.appState().isPopoverOpen());
        clickTrayIcon();
        QVERIFY(popover->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), popover);
        QTest::keyClick(popover, Qt::Key_Escape);
        QVERIFY(!popover->isVisible());
        QVERIFY(!delegate.appState().isPopoverOpen());

        // The same window again, grown with its content once signed in.
        QQuickItem* root = popover->rootItem();
        // Signing in happens while the popover is hidden, so its new height has to be right as
        // soon as it shows: the check below does not wait.
        QVERIFY(m_fixture.signIn(delegate.appState()));
        clickTrayIcon();
        QCOMPARE(delegate.popover(), popover);
        QCOMPARE(popover->rootItem(), root);
        QCOMPARE(popover->height(), 260);
    }

    // Placed once when shown, beside the icon; a change of height keeps the edge that faces the icon where
    // it was, wherever the pointer has gone since.
    void popoverKeepsItsPlaceWhenItsHeightChanges_data()
    {
        QTest::addColumn<QPoint>("iconAt");
        QTest::addColumn<bool>("keepsBottomEdge");
        // When true, the click carries the icon's position; when false it carries none, and the
        // pointer is put on the icon instead.
        QTest::addColumn<bool>("hostTellsClick");
        QTest::newRow("top panel") << QPoint(400, 5) << false << false;
        QTest::newRow("bottom panel") << QPoint(400, 595) << true << false;
        // The host's position of the click wins over the pointer's, which may have moved on.
        QTest::newRow("top panel, the host's click position") << QPoint(400, 5) << false << true;
        QTest::newRow("bottom panel, the host's click position") << QPoint(400, 595) << true << true;
    }
    void popoverKeepsItsPlaceWhenItsHeightChanges()
    {
        QFETCH(QPoint, iconAt);
        QFETCH(bool, keepsBottomEdge);
        QFETCH(bool, hostTellsClick);
        AppDelegate& delegate = launched();
        // With a position from the host, the pointer is put well away from the icon, so the row
        // tells which of the two the placement used.
        QCursor::setPos(hostTellsClick ? QPoint(100, 300) : iconAt);
        clickTrayIcon(hostTellsClick ? std::optional(iconAt) : std::nullopt);
        PopoverWindow* popover = delegate.popover();
        QVERIFY(popover && popover->isVisible());
        const QRect shown = popover->geometry();
        QCOMPARE(shown.height(), 200);
        // Taking y from the popover's own centre leaves only the horizontal question: whether the
        // icon's x of 400 lies within its width.
        QVERIFY(shown.contains(iconAt.x(), shown.center().y()));

        // The pointer leaves before the height changes, so a placement worked out again from it
        // would show as a shift.
        QCursor::setPos(100, 300);
        QVERIFY(m_fixture.signIn(delegate.appState()));
        QTRY_COMPARE(popover->height(), 260);
        const QRect grown = popover->geometry();
        QCOMPARE(grown.left(), shown.left());
        // Growing from 200 to 260 moves only the far edge by 60: the top edge goes up when the
        // icon is below, the bottom edge goes down when it is above.
        if (keepsBottomEdge)
            QCOMPARE(grown.bottom(), shown.bottom());
        else
            QCOMPARE(grown.top(), shown.top());
    }

    // "Open Corvex" runs after the menu closed, the pointer elsewhere: the popover opens by the icon.
    void openFromTheMenuPlacesThePopoverByTheIcon()
    {
        AppDelegate& delegate = launched();
        QCursor::setPos(600, 5);
        clickTrayIcon();
        PopoverWindow* popover = delegate.popover();
        QVERIFY(popover);
        // The place a plain click gives is the reference for the opening from the menu.
        const QPoint byTheIcon = popover->position();
        delegate.closePopover();

        QCursor::setPos(600, 5);
        // Stands for the menu opening under the pointer. The position has to be noted at this
        // moment, as the pointer is elsewhere by the time the item is triggered.
        emit delegate.statusMenu()->aboutToShow();
        QCursor::setPos(100, 400);
        menuItem("menu_open_popover")->trigger();
        QVERIFY(popover->isVisible());
        QCOMPARE(popover->position(), byTheIcon);
    }

    void filesHandedOverAtStartWaitForTheSessionRestore()
    {
        // A stored session, as a previous run leaves it.
        QVERIFY(m_fixture.signIn(launched().appState()));
        // Ends the first run; the session it stored stays behind for the next delegate to restore.
        m_delegate.reset();

        AppDelegate& delegate = makeDelegate();
        const QUrl file = m_fixture.writeFile(QStringLiteral("handed over.txt"), 1000);
        // Handed over before the launch, when no session is ready yet, so the file has to be kept
        // and not refused.
        delegate.openFiles({file});
        delegate.applicationDidFinishLaunching(AppDelegate::Shell::statusItem);
        QVERIFY(delegate.popover()->isVisible());
        // The popover is already up while the restore still runs, so showing it does not wait for
        // the session.
        QVERIFY(delegate.appState().session().isBootstrapping());

        QVERIFY(waitUntil([&] { return delegate.appState().recentTransfers().transfers().size() == 1; }));
        QCOMPARE(uploadedFileNames(m_fixture), QStringList{u"handed over.txt"_qs});
        QVERIFY(delegate.appState().uploads().pendingUploadURLs().isEmpty());
        QVERIFY(!delegate.appState().errorMessage());
    }

    // A click on the completion notification shows the popover. The server's token for the click is for
    // Wayland's compositor only: elsewhere it stays out of the environment, where programs started later
    // would find it.
    void clickOnTheNotificationShowsThePopover()
    {
        FakeNotificationServer server;
        // In the desktop notification standard, this capability tells clients that the server
        // reports clicks; it is set before the server starts, so the first query finds it.
        server.capabilities.append(QStringLiteral("actions"));
        QVERIFY(server.start());
        AppDelegate& delegate = launched();
        QVERIFY(m_fixture.signIn(delegate.appState()));
        delegate.appState().uploads().uploadURLs({m_fixture.writeFile(QStringLiteral("shown.txt"), 10)});
        QVERIFY(waitUntil([&] { return server.notifications.size() == 1; }));
        // The notification alone must not open anything, so the popover seen later can only come
        // from the click.
        QVERIFY(!delegate.popover());

        // The token goes out before the action, the order the standard describes, so it is at hand
        // when the click is handled.
        server.sendActivationToken(1, QStringLiteral("click-token"));
        server.invokeAction(1, QStringLiteral("default"));
        QVERIFY(waitUntil([&] { return delegate.popover() && delegate.popover()->isVisible(); }));
        QVERIFY(delegate.appState().isPopoverOpen());
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }

    void activationBeforeLaunchShowsThePopoverAfterIt()
    {
        AppDelegate& delegate = makeDelegate();
        delegate.activate();
        // The early request is remembered, not acted on: no popover may exist until the launch,
        // which then shows it.
        QVERIFY(!delegate.popover());
        delegate.applicationDidFinishLaunching(AppDelegate::Shell::statusItem);
        QVERIFY(delegate.popover()->isVisible());
        // Activation shows, never hides.
        delegate.activate();
        QVERIFY(delegate.popover()->isVisible());
    }
};

// Supplies main() with a QApplication, which the menus need; the include after it brings in moc's
// code, as the test class is declared in a source file.
QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
