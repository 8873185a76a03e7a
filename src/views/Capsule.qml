import QtQuick
import Corvex.Views

// A small badge: text on a filled capsule.
Rectangle {
    id: capsule

    property alias text: label.text
    property alias weight: label.weight
    property alias textColor: label.color
    property alias fill: capsule.color

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    radius: height / 2

    TextLabel {
        id: label
        anchors.centerIn: parent
        size: 10.5
    }
}
