#include "popoverwindow.h"

#include "app/x11windowstate.h"
#include "platform/waylandconnection.h"
#include "viewmodels/appstate.h"
#include "views/popoverviews.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QQmlComponent>
#include <QQuickItem>
#include <QScreen>

#include <algorithm>

namespace corvex {

Q_LOGGING_CATEGORY(lcPopover, "corvex.tray.popover", QtWarningMsg)

PopoverWindow::PopoverWindow(const QUrl& rootUrl, AppState& appState, Style style) : m_style(style)
{
    setTitle(QStringLiteral("Corvex"));
    setColor(QGuiApplication::palette().color(QPalette::Window));
    if (style == Style::popover)
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    PopoverViews::install(m_engine);
    // Qt.quit() of the settings screen's quit button only asks the engine.
    connect(&m_engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
            Qt::QueuedConnection);

    QQmlComponent component(&m_engine, rootUrl);
    // Qt 6.4 crashes when a component that failed to load is asked for an object.
    std::unique_ptr<QObject> created(component.isReady()
                                         ? component.createWithInitialProperties(
                                               {{QStringLiteral("appState"), QVariant::fromValue(&appState)}})
                                         : nullptr);
    m_root.reset(qobject_cast<QQuickItem*>(created.get()));
    if (!m_root) {
        qCWarning(lcPopover) << "the popover's root did not load:" << component.errors();
        resize(fixedWidth, 220);
        return;
    }
    created.release();
    m_root->setParentItem(contentItem());
    // The root asks to go when Escape was pressed and no screen had a use for it.
    connect(m_root.get(), SIGNAL(dismissRequested()), this, SLOT(hide()));
    m_root->setWidth(fixedWidth);
    connect(m_root.get(), &QQuickItem::implicitHeightChanged, this, &PopoverWindow::followContentHeight);
    connect(this, &QWindow::heightChanged, m_root.get(), [this](int height) { m_root->setHeight(height); });
    followContentHeight();
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::followContentHeight()
{
    const int height = std::max(1, qCeil(m_root->implicitHeight()));
    const bool placed = m_placement && isVisible();
    if (placed && canPlaceItself()) {
        setGeometryAtOnce(
            QRect(resizedPopoverPosition(*m_placement, m_placedSize, height), QSize(fixedWidth, height)));
    } else {
        // A plasma shell moves the window when it gets the new size, with the edge facing the icon in place.
        if (placed && m_shellRole && *m_shellRole)
            PlasmaShell::move(*m_shellRole, resizedPopoverPosition(*m_placement, m_placedSize, height));
        setMinimumSize(QSize(fixedWidth, height));
        setMaximumSize(QSize(fixedWidth, height));
        resize(fixedWidth, height);
    }
    m_root->setHeight(height);
}

void PopoverWindow::setGeometryAtOnce(const QRect& geometry)
{
    // Minimum and maximum equal the size (so that tiling window managers float the window), and Qt resizes
    // a window at its old place to keep it within them: they are widened first, to hold both sizes.
    const int shown = height();
    setMinimumSize(QSize(fixedWidth, std::min(shown, geometry.height())));
    setMaximumSize(QSize(fixedWidth, std::max(shown, geometry.height())));
    setGeometry(geometry);
    setMinimumSize(geometry.size());
    setMaximumSize(geometry.size());
}

bool PopoverWindow::canPlaceItself() const
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void PopoverWindow::present(std::optional<PopoverPlacement> placement, const PlasmaShell* plasmaShell)
{
    m_placement = placement;
    m_placedSize = size();
    if (placement && canPlaceItself())
        setPosition(placement->position);
    if (m_style == Style::popover)
        skipTaskbarAndPager(*this);
    m_shellRole.reset();
    // Qt 6.4's Wayland plugin keeps the scale a platform window was made with when the output's scale
    // changes while the window is hidden: shown again, it would be drawn at the old scale and enlarged by
    // the compositor, blocky or blurred. Made anew, it takes the screen's.
    if (handle() && screen() && devicePixelRatio() != screen()->devicePixelRatio()) {
        qCDebug(lcPopover) << "made again for the screen's scale" << screen()->devicePixelRatio();
        destroy();
    }
    if (plasmaShell && m_style == Style::popover) {
        // The shell must know the role before the window appears. Qt makes the window's surface with its
        // platform window, and again inside the show that follows a hide, too late for that: a hidden
        // window's platform window is made anew.
        if (handle() && !WaylandConnection::surface(*this))
            destroy();
        create();
        m_shellRole =
            plasmaShell->makePopover(*this, placement ? std::optional(placement->position) : std::nullopt);
    }
    show();
    raise();
    requestActivate();
}

void PopoverWindow::fitToScreen(const QScreen* screen)
{
    if (m_root && screen)
        m_root->setProperty("maximumHeight", screen->availableGeometry().height());
}

} // namespace corvex
