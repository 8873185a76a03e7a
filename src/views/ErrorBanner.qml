import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The state's error message across the popover, with a button that clears it; shown on the main screen
// and on the sign-in screen (an expired session ends there). The text is an alert, so a screen reader
// announces it when it appears.
Item {
    id: banner

    required property AppState appState

    visible: appState.errorMessage !== ""
    implicitHeight: bannerRow.implicitHeight + 16

    Rectangle {
        anchors.fill: parent
        color: BrandTheme.crimsonTint
        opacity: 0.6
    }
    RowLayout {
        id: bannerRow

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 6

        Symbol {
            name: "exclamationmark.circle.fill"
            size: 12
            color: BrandTheme.crimson
        }
        TextLabel {
            objectName: "errorBannerText"
            Layout.fillWidth: true
            text: banner.appState.errorMessage
            size: 11.5
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            isAlert: true
        }
        PlainButton {
            objectName: "errorBannerCloseButton"
            toolTipText: qsTrId("dismiss")
            onClicked: banner.appState.clearErrorMessage()

            contentItem: Symbol {
                name: "xmark"
                size: 10
                color: SystemStyle.secondary
            }
        }
    }
}
