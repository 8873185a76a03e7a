#include "popoverwindow.h"

#include "viewmodels/appstate.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPalette>
#include <QQmlComponent>
#include <QQuickItem>

#include <algorithm>

namespace corvex {

Q_LOGGING_CATEGORY(lcPopover, "corvex.tray.popover", QtWarningMsg)

PopoverWindow::PopoverWindow(const QUrl& rootUrl, AppState& appState, Style style) : m_style(style)
{
    setTitle(QStringLiteral("Corvex"));
    setColor(QGuiApplication::palette().color(QPalette::Window));
    if (style == Style::popover)
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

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
    m_root->setWidth(fixedWidth);
    connect(m_root.get(), &QQuickItem::implicitHeightChanged, this, &PopoverWindow::followContentHeight);
    connect(this, &QWindow::heightChanged, m_root.get(), [this](int height) { m_root->setHeight(height); });
    followContentHeight();
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::followContentHeight()
{
    const int height = std::max(1, qCeil(m_root->implicitHeight()));
    setMinimumSize(QSize(fixedWidth, height));
    setMaximumSize(QSize(fixedWidth, height));
    resize(fixedWidth, height);
    m_root->setHeight(height);
}

void PopoverWindow::present(std::optional<QPoint> position)
{
    if (position && !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        setPosition(*position);
    show();
    raise();
    requestActivate();
}

void PopoverWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape reaches the window when no control took it (a control may use it to leave a step first). A
    // window without a focused item would hand the event back as it came, accepted.
    event->ignore();
    QQuickWindow::keyPressEvent(event);
    if (!event->isAccepted() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        hide();
    }
}

} // namespace corvex
