#pragma once

#include "app/filechooser.h"
#include "app/plasmashell.h"
#include "app/popoverplacement.h"
#include "app/popoverwindow.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QMenu;
class QScreen;

namespace corvex {

class APIClient;
class AppState;
class StatusItem;
class UploadSleepGuard;

// The application's shell: it owns the one AppState, the tray icon with its menu and the popover window,
// and connects them. Created before launching finishes, so AppState exists before everything else.
//
// The popover window, with its QML engine, is most of the process's memory, and it is hidden nearly all
// day: it is made when it is first shown and released once it has stayed hidden for the release delay.
// Hidden that long (or never shown that long since launch), the process also gives back its idle memory.
// Everything it shows lives in AppState, so a popover made again shows the same screen.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // How Corvex shows itself: an icon in the tray with the popover beside it, or, where the desktop has no
    // tray, the popover as a small ordinary window.
    enum class Shell
    {
        statusItem,
        window
    };

    // How long the popover stays made once hidden. Use comes in bursts (a link copied, another file dropped
    // a minute later, the popover opened to watch an upload), which this keeps warm; past it, the window's
    // memory is worth more to the desktop than the tenth of a second that making it again costs.
    static constexpr std::chrono::milliseconds defaultPopoverReleaseDelay = std::chrono::minutes(3);

    AppDelegate(APIClient& apiClient, QUrl popoverRoot, std::unique_ptr<FileChooser> fileChooser,
                std::chrono::milliseconds popoverReleaseDelay = defaultPopoverReleaseDelay,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch: no quitting with the last window, the tray icon, the connections to AppState, then the
    // session restore. Without a tray the popover window opens at once.
    void applicationDidFinishLaunching(Shell shell);

    // Requests from the desktop and from later starts of `corvex`; before launching finishes they wait
    // for it.
    void activate();
    // Shows the popover and uploads `urls` (after the session restore, when it is still running).
    void openFiles(const QList<QUrl>& urls);

    void togglePopover();
    // Shows the popover, or raises it when it is open already.
    void showPopover();
    void closePopover();
    // Shows the popover for a click on a notification. On Wayland the compositor gives the focus only to a
    // window that presents the token of that click.
    void showPopoverActivatedBy(const QString& activationToken);
    // The popover's upload button: asks whether to choose files or a folder.
    void presentOpenFilePanel();
    void presentOpenFilePanel(FileChooser::Kind kind);

    AppState& appState() { return *m_appState; }
    bool isLaunched() const { return m_shell.has_value(); }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    // The popover window while it is made: null before its first show and after its release.
    PopoverWindow* popover() const { return m_popover.get(); }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QMenu* chooserKindMenu() const { return m_chooserKindMenu.get(); }
    bool isPresentingOpenPanel() const { return m_isPresentingOpenPanel; }

private:
    void setupStatusItem();
    // The popover window, made when it is not.
    PopoverWindow& popoverWindow();
    std::unique_ptr<PopoverWindow> makePopover();
    PopoverWindow::Style popoverStyle() const;
    // Releases the popover, when made, and gives back the idle process's memory.
    void releaseWhileHidden();
    void updateStatusItemTitle(const std::optional<QString>& title);
    // Where the tray icon was last seen: the click's position when the host tells it, else the pointer when
    // the icon was clicked or its menu opened. Hosts of StatusNotifierItems report no geometry, and the
    // pointer has moved on by the time a menu item runs.
    void rememberIconPosition(std::optional<QPoint> clickPosition);
    // That position, else the pointer's where it is known (not on Wayland).
    std::optional<QPoint> iconAnchor() const;
    // The screen the popover opens on: the icon's, else the click's.
    QScreen* popoverScreen() const;
    std::optional<PopoverPlacement> popoverPlacement() const;

    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<UploadSleepGuard> m_sleepGuard; // after the state it watches, gone before it
    QUrl m_popoverRoot;
    std::unique_ptr<FileChooser> m_fileChooser;
    std::optional<Shell> m_shell;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<StatusItem> m_statusItem;
    // KWin's shell, which keeps the popover above other windows and out of the lists; null elsewhere.
    std::unique_ptr<PlasmaShell> m_plasmaShell;
    std::unique_ptr<PopoverWindow> m_popover;
    // Runs while the popover is hidden: from launch until its first show, and after each hide.
    QTimer m_popoverRelease;
    // The last menu-bar title, for a window made after it came.
    std::optional<QString> m_menuBarTitle;
    std::unique_ptr<QMenu> m_chooserKindMenu;
    bool m_isPresentingOpenPanel = false;
    std::optional<QPoint> m_iconPosition;

    // Requests that came before launching finished.
    bool m_activationPending = false;
    QList<QUrl> m_filesPending;
};

} // namespace corvex
