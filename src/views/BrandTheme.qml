pragma Singleton
import QtQuick

// The accent colours of every screen, in sRGB.
QtObject {
    readonly property color crimson: Qt.rgba(0.839, 0.216, 0.31, 1)
    readonly property color crimsonHover: Qt.rgba(0.722, 0.169, 0.251, 1)
    readonly property color crimsonTint: Qt.rgba(0.839, 0.216, 0.31, 0.12)
}
