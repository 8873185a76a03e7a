#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

namespace corvex {

// The popover's screens: the QML module Corvex.Views, built into this library.
//
// install() prepares `engine` for them: it registers the module's C++ types (once per process), adds the
// module's import path and the "symbol" image provider, and answers the URL of PopoverRootView. The settings
// screen's quit button calls Qt.quit(), which only emits the engine's quit(): the engine's owner decides
// what it ends (the application, or a Qt Quick Test run). Load that URL into a QQmlComponent and create it
// with setInitialProperties({"appState": <the AppState>}). The root is 320 wide; its implicit height follows
// the screen it shows, up to its `maximumHeight` (set it to the available height of the screen the popover
// opens on). It emits `dismissRequested()` when Escape is pressed and no screen uses the key.
class PopoverViews
{
public:
    PopoverViews() = delete;

    static QUrl install(QQmlEngine& engine);

    static QString importPath() { return QStringLiteral("qrc:/qt/qml"); }
    static QUrl rootViewUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Corvex/Views/PopoverRootView.qml")); }
};

} // namespace corvex
