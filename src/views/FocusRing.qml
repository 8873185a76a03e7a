import QtQuick
import Corvex.Views

// Where the keyboard focus is, around a control drawn without a frame.
Rectangle {
    anchors.fill: parent
    anchors.margins: -SystemStyle.focusRingWidth
    radius: SystemStyle.radiusFocusRing
    color: "transparent"
    border.width: SystemStyle.focusRingWidth
    border.color: palette.highlight
}
