// A stand-in for the popover's root view in the tray tests: it takes AppState the same way and grows
// when signed in, so the window's height can be seen following its content.
import QtQuick

Item {
    required property QtObject appState

    implicitHeight: appState.isAuthenticated ? 260 : 200

    TextInput {
        objectName: "field"
        anchors.fill: parent
        focus: true
    }
}
