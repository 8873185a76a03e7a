// A stand-in for the popover's root view in the tray tests: it takes AppState and asks to be dismissed
// on Escape as the real root does, and grows when signed in, so the window's height can be seen
// following its content.
import QtQuick

FocusScope {
    required property QtObject appState
    property real maximumHeight: 10000

    signal dismissRequested

    implicitHeight: appState.session.isAuthenticated ? 260 : 200
    focus: true

    Keys.onEscapePressed: dismissRequested()
}
