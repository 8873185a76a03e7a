import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The top row of a screen the main screen leads to: a back button and the screen's title, centred.
RowLayout {
    id: bar

    required property string title

    signal back

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 12
    Layout.bottomMargin: 12
    spacing: 8

    PlainButton {
        objectName: "backButton"
        text: qsTrId("back")
        onClicked: bar.back()

        contentItem: RowLayout {
            spacing: 4

            Symbol {
                name: "chevron.left"
                size: 12
                color: BrandTheme.crimson
            }
            TextLabel {
                text: qsTrId("back")
                size: 12.5
                weight: Font.Medium
                color: BrandTheme.crimson
            }
        }
    }
    Item {
        Layout.fillWidth: true
    }
    TextLabel {
        text: bar.title
        size: 13.5
        weight: Font.DemiBold
    }
    Item {
        Layout.fillWidth: true
    }
    // As wide as the back button is meant to be, so that the title stays near the centre.
    Item {
        implicitWidth: 48
        implicitHeight: 1
    }
}
