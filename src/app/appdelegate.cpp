#include "appdelegate.h"

#include "app/popoverplacement.h"
#include "app/statusbadge.h"
#include "app/statusitem.h"
#include "app/statusmenu.h"
#include "models/l10n.h"
#include "viewmodels/appstate.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QShortcut>

namespace corvex {

AppDelegate::AppDelegate(APIClient& apiClient, QUrl popoverRoot, std::unique_ptr<FileChooser> fileChooser,
                         QObject* parent)
    : QObject(parent), m_appState(std::make_unique<AppState>(apiClient)),
      m_popoverRoot(std::move(popoverRoot)), m_fileChooser(std::move(fileChooser))
{}

// The windows go before the state they show.
AppDelegate::~AppDelegate()
{
    m_popover.reset();
    m_statusItem.reset();
}

void AppDelegate::applicationDidFinishLaunching(Shell shell)
{
    // No main window: closing the popover must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    m_shell = shell;
    setupStatusItem();
    setupPopover();

    // The callbacks hold the delegate weakly.
    const QPointer<AppDelegate> self(this);
    m_appState->setOnMenuBarTitleChange([self](const std::optional<QString>& title) {
        if (self)
            self->updateStatusItemTitle(title);
    });
    m_appState->setOnOpenFilePicker([self] {
        if (self)
            self->presentOpenFilePanel();
    });
    // Runs on by itself; QCoro frees it when it ends.
    m_appState->bootstrap();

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
    const QPointer<AppDelegate> self(this);
    const auto weakly = [self](void (AppDelegate::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };
    m_statusMenu = makeStatusMenu({
        .togglePopover = weakly(&AppDelegate::togglePopover),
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
    connect(m_statusItem.get(), &StatusItem::activated, this, &AppDelegate::togglePopover);
}

void AppDelegate::setupPopover()
{
    m_popover = std::make_unique<PopoverWindow>(m_popoverRoot, *m_appState,
                                                m_shell == Shell::statusItem ? PopoverWindow::Style::popover
                                                                             : PopoverWindow::Style::window);
    // Every way the window appears or goes (a click on the icon, Escape, the window's close button) tells
    // AppState.
    connect(m_popover.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            m_appState->onPopoverOpened();
        else
            m_appState->onPopoverClosed();
    });
    // A popover that grows stays beside the icon.
    connect(m_popover.get(), &QWindow::heightChanged, this, [this] {
        if (m_popover->isVisible() && m_shell == Shell::statusItem) {
            if (const std::optional<QPoint> position = popoverPlacement())
                m_popover->setPosition(*position);
        }
    });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), m_popover.get(), [] { QCoreApplication::quit(); });
}

void AppDelegate::updateStatusItemTitle(const std::optional<QString>& title)
{
    if (m_statusItem)
        m_statusItem->setTitle(title);
    else if (m_popover)
        m_popover->setTitle(StatusBadge::toolTip(title));
}

std::optional<QPoint> AppDelegate::popoverPlacement() const
{
    if (m_shell != Shell::statusItem)
        return std::nullopt; // an ordinary window goes where the window manager puts it
    QList<ScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({screen->geometry(), screen->availableGeometry()});
    return popoverPosition(m_popover->size(), m_statusItem->trayIcon().geometry(), QCursor::pos(), screens);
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
    if (!m_popover)
        return;
    if (m_popover->isVisible()) {
        m_popover->raise();
        m_popover->requestActivate();
        return;
    }
    m_popover->present(popoverPlacement());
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
    uploadWhenStarted(urls);
}

void AppDelegate::uploadWhenStarted(const QList<QUrl>& urls)
{
    if (!m_appState->isBootstrapping()) {
        m_appState->uploadURLs(urls);
        return;
    }
    const bool waiting = !m_filesAwaitingStartUp.isEmpty();
    m_filesAwaitingStartUp.append(urls);
    if (waiting)
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_appState.get(), &AppState::isBootstrappingChanged, this, [this, connection] {
        if (m_appState->isBootstrapping())
            return;
        disconnect(*connection);
        m_appState->uploadURLs(std::exchange(m_filesAwaitingStartUp, {}));
    });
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
            self->m_appState->uploadURLs(chosen);
    });
}

} // namespace corvex
