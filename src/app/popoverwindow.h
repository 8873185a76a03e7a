#pragma once

#include "app/plasmashell.h"
#include "app/popoverplacement.h"

#include <QLoggingCategory>
#include <QPoint>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>
#include <optional>

class QQuickItem;
class QScreen;

namespace corvex {

class AppState;

Q_DECLARE_LOGGING_CATEGORY(lcPopover)

// The window of the popover screens: the QML root loaded from a URL, given the one AppState as its
// `appState`. It is 320 wide and as high as its content. Its QML engine is its own, so that releasing the
// window gives back everything the screens loaded.
//
// As a popover (beside the tray icon) it is frameless, has no taskbar entry and stays above other windows
// when it loses the focus: it is the only drop target, and a drag from a file manager starts with a click
// there. Without a tray it is a small ordinary window. Either way it hides when the root asks to be
// dismissed (Escape).
class PopoverWindow : public QQuickWindow
{
    Q_OBJECT

public:
    enum class Style
    {
        popover,
        window
    };

    static constexpr int fixedWidth = 320;

    PopoverWindow(const QUrl& rootUrl, AppState& appState, Style style);
    ~PopoverWindow() override;

    Style style() const { return m_style; }
    // The loaded root, or null when it could not be loaded (the errors went to the log).
    QQuickItem* rootItem() const { return m_root.get(); }

    // Keeps the content within the height that `screen` leaves free.
    void fitToScreen(const QScreen* screen);
    // Shows the window raised and focused, placed by `placement` when given and the platform lets a client
    // place its windows (X11) or a plasma shell places it (KWin on Wayland; other Wayland compositors
    // decide themselves). Until it hides, a change of the content's height keeps the edge that faces the
    // icon where it is. The plasma shell also keeps it above other windows and out of the task manager.
    void present(std::optional<PopoverPlacement> placement, const PlasmaShell* plasmaShell = nullptr);

private:
    bool canPlaceItself() const;
    void followContentHeight();
    // Moves and resizes in one request, so that the window manager never shows the new height at the old
    // place (or the old height at the new place).
    void setGeometryAtOnce(const QRect& geometry);

    std::optional<PopoverPlacement> m_placement;
    QSize m_placedSize;

    // The popover's role in the plasma shell, made for each show.
    std::optional<PlasmaShell::SurfaceRole> m_shellRole;
    Style m_style;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickItem> m_root;
};

} // namespace corvex
