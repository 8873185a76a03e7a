import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The top row of a screen the main screen leads to: a back button and the screen's title, centred.
RowLayout {
    id: bar

    required property string title

    signal back

    Layout.fillWidth: true
    Layout.leftMargin: SystemStyle.marginScreen
    Layout.rightMargin: SystemStyle.marginScreen
    Layout.topMargin: SystemStyle.spacingLarge
    Layout.bottomMargin: SystemStyle.spacingLarge
    spacing: SystemStyle.spacingMedium

    IconButton {
        objectName: "backButton"
        text: qsTrId("back")
        symbolName: "chevron.left"
        symbolColor: BrandTheme.crimson
        plateColor: "transparent"
        labelSize: SystemStyle.textControl
        onClicked: bar.back()
    }
    Item {
        Layout.fillWidth: true
    }
    TextLabel {
        text: bar.title
        size: SystemStyle.textTitle
        weight: Font.DemiBold
    }
    Item {
        Layout.fillWidth: true
    }
    // As wide as the back button is meant to be, so that the title stays near the centre.
    Item {
        implicitWidth: SystemStyle.backButtonWidth
        implicitHeight: SystemStyle.hairline
    }
}
