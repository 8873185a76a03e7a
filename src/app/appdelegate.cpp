#include "appdelegate.h"

#include "app/statusbadge.h"
#include "app/statusitem.h"
#include "app/statusmenu.h"
#include "models/l10n.h"
#include "platform/idlememory.h"
#include "viewmodels/appstate.h"
#include "viewmodels/uploads.h"
#include "viewmodels/uploadsleepguard.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QShortcut>

namespace corvex {

AppDelegate::AppDelegate(APIClient& apiClient, QUrl popoverRoot, std::unique_ptr<FileChooser> fileChooser,
                         std::chrono::milliseconds popoverReleaseDelay, QObject* parent)
    : QObject(parent), m_appState(std::make_unique<AppState>(apiClient)),
      m_popoverRoot(std::move(popoverRoot)), m_fileChooser(std::move(fileChooser))
{
    m_popoverRelease.setSingleShot(true);
    m_popoverRelease.setInterval(popoverReleaseDelay);
    connect(&m_popoverRelease, &QTimer::timeout, this, &AppDelegate::releaseWhileHidden);
}

// The windows go before the state they show.
AppDelegate::~AppDelegate()
{
    m_popover.reset();
    m_plasmaShell.reset();
    m_statusItem.reset();
}

void AppDelegate::applicationDidFinishLaunching(Shell shell)
{
    // No main window: closing the popover must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    m_shell = shell;
    setupStatusItem();
    m_sleepGuard = std::make_unique<UploadSleepGuard>(m_appState->uploads(), m_appState->settings());
    connect(m_appState.get(), &AppState::popoverRequested, this, &AppDelegate::showPopoverActivatedBy);
    connect(&m_appState->uploads(), &Uploads::trayTitleChanged, this, &AppDelegate::updateStatusItemTitle);
    connect(m_appState.get(), &AppState::filePickerRequested, this,
            qOverload<>(&AppDelegate::presentOpenFilePanel));
    // Runs on by itself; QCoro frees it when it ends.
    m_appState->bootstrap();

    // A tray that nobody opens also gets the popover's one-time loading done while idle, then gives back
    // what start-up touched, as a hidden popover does.
    m_popoverRelease.start();
    if (shell == Shell::window || m_activationPending)
        showPopover();
    m_activationPending = false;
    if (!m_filesPending.isEmpty())
        openFiles(std::exchange(m_filesPending, {}));
}

void AppDelegate::setupStatusItem()
{
    if (m_shell != Shell::statusItem)
        return;
    // The menu's actions hold the delegate weakly, as every callback it hands out.
    const QPointer<AppDelegate> self(this);
    m_statusMenu = makeStatusMenu({
        .openPopover =
            [self] {
                if (self)
                    self->showPopover();
            },
        .uploadFiles =
            [self] {
                if (self)
                    self->presentOpenFilePanel(FileChooser::Kind::files);
            },
        .uploadFolder =
            [self] {
                if (self)
                    self->presentOpenFilePanel(FileChooser::Kind::folder);
            },
        .openWeb =
            [self] {
                if (self)
                    self->m_appState->openHomepage();
            },
        .quit = [] { QCoreApplication::quit(); },
    });
    m_statusItem = std::make_unique<StatusItem>(m_statusMenu.get());
    m_plasmaShell = PlasmaShell::connect();
    connect(m_statusMenu.get(), &QMenu::aboutToShow, this, [this] { rememberIconPosition(std::nullopt); });
    connect(m_statusItem.get(), &StatusItem::activated, this, [this](std::optional<QPoint> position) {
        rememberIconPosition(position);
        togglePopover();
    });
}

PopoverWindow& AppDelegate::popoverWindow()
{
    if (!m_popover)
        m_popover = makePopover();
    return *m_popover;
}

std::unique_ptr<PopoverWindow> AppDelegate::makePopover()
{
    auto popover = std::make_unique<PopoverWindow>(m_popoverRoot, *m_appState, popoverStyle());
    if (!m_statusItem)
        popover->setTitle(StatusBadge::toolTip(m_menuBarTitle));
    // Every way the window appears or goes (a click on the icon, Escape, the window's close button) tells
    // AppState, and starts or stops the wait for its release.
    connect(popover.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) {
            m_popoverRelease.stop();
            m_appState->onPopoverOpened();
        } else {
            m_popoverRelease.start();
            m_appState->onPopoverClosed();
        }
    });
    connect(popover.get(), &QWindow::activeChanged, this,
            [this, window = popover.get()] { m_appState->setPopoverActive(window->isActive()); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), popover.get(), [] { QCoreApplication::quit(); });
    return popover;
}

PopoverWindow::Style AppDelegate::popoverStyle() const
{
    return m_shell == Shell::statusItem ? PopoverWindow::Style::popover : PopoverWindow::Style::window;
}

void AppDelegate::releaseWhileHidden()
{
    if (m_popover) {
        qCDebug(lcPopover) << "released after" << m_popoverRelease.intervalAsDuration().count()
                           << "ms hidden";
        m_popover.reset();
    } else {
        // Never shown since launch. Qt Quick's one-time work (its plugins, the types of the modules the
        // screens import, the font database) is done now, while nobody waits, instead of on the first click;
        // what it keeps is what a released popover keeps.
        const PopoverWindow warmUp(m_popoverRoot, *m_appState, popoverStyle());
    }
    // The next show may be hours away: the heap glibc keeps free and the pages of the libraries and fonts
    // that the popover or start-up ran and drew with go back to the system until then.
    IdleMemory::giveBack();
}

void AppDelegate::updateStatusItemTitle(const std::optional<QString>& title)
{
    m_menuBarTitle = title;
    if (m_statusItem)
        m_statusItem->setTitle(title);
    else if (m_popover)
        m_popover->setTitle(StatusBadge::toolTip(title));
}

namespace {

// A Wayland client learns the pointer's position only over its own windows.
bool cursorIsKnown()
{
    return !QGuiApplication::platformName().startsWith(u"wayland");
}

} // namespace

void AppDelegate::rememberIconPosition(std::optional<QPoint> clickPosition)
{
    if (clickPosition)
        m_iconPosition = clickPosition;
    else if (cursorIsKnown())
        m_iconPosition = QCursor::pos();
}

std::optional<QPoint> AppDelegate::iconAnchor() const
{
    if (m_iconPosition)
        return m_iconPosition;
    return cursorIsKnown() ? std::optional(QCursor::pos()) : std::nullopt;
}

QScreen* AppDelegate::popoverScreen() const
{
    if (m_shell == Shell::statusItem) {
        const QRect icon = m_statusItem->geometry();
        const std::optional<QPoint> anchor = icon.isValid() ? icon.center() : iconAnchor();
        if (QScreen* screen = anchor ? QGuiApplication::screenAt(*anchor) : nullptr)
            return screen;
    }
    return m_popover->screen();
}

std::optional<PopoverPlacement> AppDelegate::popoverPlacement() const
{
    if (m_shell != Shell::statusItem)
        return std::nullopt; // an ordinary window goes where the window manager puts it
    const QRect icon = m_statusItem->geometry();
    const std::optional<QPoint> anchor = iconAnchor();
    if (!icon.isValid() && !anchor)
        return std::nullopt; // nothing tells where the icon is: the compositor places the popover
    QList<ScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({screen->geometry(), screen->availableGeometry()});
    return corvex::placePopover(m_popover->size(), icon, anchor.value_or(QPoint()), screens);
}

void AppDelegate::togglePopover()
{
    if (m_popover && m_popover->isVisible())
        closePopover();
    else
        showPopover();
}

void AppDelegate::showPopover()
{
    if (!isLaunched())
        return;
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    const bool wasMade = m_popover != nullptr;
    PopoverWindow& popover = popoverWindow();
    if (popover.isVisible()) {
        popover.raise();
        popover.requestActivate();
        return;
    }
    popover.fitToScreen(popoverScreen());
    popover.present(popoverPlacement(), m_plasmaShell.get());
    // What bench/tray/run reads: the time a show costs, from the request to the first frame on the screen.
    if (lcPopover().isDebugEnabled()) {
        connect(
            &popover, &QQuickWindow::frameSwapped, this,
            [sinceRequest, wasMade] {
                qCDebug(lcPopover, "%s show: first frame %.1f ms after the request",
                        wasMade ? "warm" : "cold", double(sinceRequest.nsecsElapsed()) / 1e6);
            },
            Qt::SingleShotConnection);
    }
}

void AppDelegate::showPopoverActivatedBy(const QString& activationToken)
{
    // Qt's Wayland plugin reads the token from the environment when the window asks for activation, and
    // clears it there; on X11 no token is needed.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(u"wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    showPopover();
}

void AppDelegate::closePopover()
{
    if (m_popover)
        m_popover->hide();
}

void AppDelegate::activate()
{
    if (!isLaunched()) {
        m_activationPending = true;
        return;
    }
    showPopover();
}

void AppDelegate::openFiles(const QList<QUrl>& urls)
{
    if (!isLaunched()) {
        m_filesPending.append(urls);
        return;
    }
    showPopover();
    m_appState->uploads().uploadHandedInURLs(urls);
}

void AppDelegate::presentOpenFilePanel()
{
    if (!m_chooserKindMenu) {
        m_chooserKindMenu = std::make_unique<QMenu>();
        m_chooserKindMenu->addAction(L10n::tr("menu_upload_files"), this,
                                     [this] { presentOpenFilePanel(FileChooser::Kind::files); });
        m_chooserKindMenu->addAction(L10n::tr("menu_upload_folder"), this,
                                     [this] { presentOpenFilePanel(FileChooser::Kind::folder); });
    }
    // A menu belongs to a window on Wayland; it opens where the upload button was clicked.
    m_chooserKindMenu->winId();
    m_chooserKindMenu->windowHandle()->setTransientParent(m_popover.get());
    m_chooserKindMenu->popup(QCursor::pos());
}

void AppDelegate::presentOpenFilePanel(FileChooser::Kind kind)
{
    // One chooser at a time; the open one is still on screen.
    if (m_isPresentingOpenPanel)
        return;
    m_isPresentingOpenPanel = true;
    // A popover above every window would cover the chooser; it comes back when the chooser ends.
    if (m_shell == Shell::statusItem)
        closePopover();
    const QPointer<AppDelegate> self(this);
    m_fileChooser->choose(kind, [self](const QList<QUrl>& chosen) {
        if (!self)
            return;
        self->m_isPresentingOpenPanel = false;
        self->showPopover();
        if (!chosen.isEmpty())
            self->m_appState->uploads().uploadURLs(chosen);
    });
}

} // namespace corvex
