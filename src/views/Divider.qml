import QtQuick
import QtQuick.Layouts
import Corvex.Views

// A hairline between sections, indented by `leadingInset`.
Item {
    property real leadingInset: 0

    implicitHeight: SystemStyle.hairline
    Layout.fillWidth: true

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: parent.leadingInset
        color: SystemStyle.separator
    }
}
