import QtQuick
import Corvex.Views

// A small square action of a transfer row; its tooltip and accessible name are the text of `helpKey`.
PlainButton {
    id: button

    property string systemName
    property string helpKey
    property bool isDestructive: false

    toolTipText: helpKey !== "" ? qsTrId(helpKey) : ""

    contentItem: Item {
        implicitWidth: 24
        implicitHeight: 24

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: button.hovered ? SystemStyle.withOpacity(SystemStyle.primary, 0.08) : "transparent"
        }
        Symbol {
            anchors.centerIn: parent
            name: button.systemName
            size: 12
            color: button.hovered ? (button.isDestructive ? BrandTheme.crimson : SystemStyle.primary)
                                  : SystemStyle.secondary
        }
    }
}
