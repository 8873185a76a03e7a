import QtQuick
import Corvex.Views

// A small badge: text on a filled capsule.
Rectangle {
    id: capsule

    property alias text: label.text
    property alias weight: label.weight
    property alias textColor: label.color
    property alias fill: capsule.color

    implicitWidth: label.implicitWidth + 2 * SystemStyle.capsulePaddingX
    implicitHeight: label.implicitHeight + 2 * SystemStyle.capsulePaddingY
    radius: height / 2

    TextLabel {
        id: label
        anchors.centerIn: parent
        size: SystemStyle.textCaption
    }
}
