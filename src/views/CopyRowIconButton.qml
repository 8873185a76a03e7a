import QtQuick
import Corvex.Views

// A transfer row's copy-link button, always shown.
PlainButton {
    id: button

    toolTipText: qsTrId("copy_link")

    contentItem: Item {
        implicitWidth: 26
        implicitHeight: 26

        Rectangle {
            anchors.fill: parent
            radius: 7
            color: button.hovered ? SystemStyle.withOpacity(BrandTheme.crimsonTint, 0.95)
                                  : SystemStyle.withOpacity(SystemStyle.primary, 0.06)
        }
        Symbol {
            anchors.centerIn: parent
            name: "link"
            size: 12
            color: BrandTheme.crimson
        }
    }
}
