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
    implicitHeight: bannerRow.implicitHeight + 2 * SystemStyle.spacingMedium

    Rectangle {
        anchors.fill: parent
        color: BrandTheme.crimsonTint
        opacity: 0.6
    }
    RowLayout {
        id: bannerRow

        anchors.fill: parent
        anchors.leftMargin: SystemStyle.marginScreen
        anchors.rightMargin: SystemStyle.marginScreen
        spacing: SystemStyle.spacingSmall

        Symbol {
            name: "exclamationmark.circle.fill"
            size: SystemStyle.symbolRegular
            color: BrandTheme.crimson
        }
        TextLabel {
            objectName: "errorBannerText"
            Layout.fillWidth: true
            text: banner.appState.errorMessage
            size: SystemStyle.textSmall
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            isAlert: true
        }
        IconButton {
            objectName: "errorBannerCloseButton"
            toolTipText: qsTrId("dismiss")
            symbolName: "xmark"
            symbolSize: SystemStyle.symbolClose
            symbolColor: SystemStyle.secondary
            plateColor: "transparent"
            onClicked: banner.appState.clearErrorMessage()
        }
    }
}
