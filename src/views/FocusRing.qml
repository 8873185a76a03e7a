import QtQuick

// Where the keyboard focus is, around a control drawn without a frame.
Rectangle {
    anchors.fill: parent
    anchors.margins: -2
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: palette.highlight
}
