import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The top row of the main screen: the upload button and the settings gear.
Item {
    id: header

    property bool isUploadDisabled: false
    readonly property bool isHoveringUpload: uploadButton.hovered
    readonly property bool isHoveringGear: gearButton.hovered

    signal uploadTap
    signal settingsTap

    implicitWidth: row.implicitWidth + 2 * SystemStyle.marginScreen
    implicitHeight: row.implicitHeight + 2 * SystemStyle.spacingLarge

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: SystemStyle.marginScreen
        anchors.rightMargin: SystemStyle.marginScreen
        anchors.topMargin: SystemStyle.spacingLarge
        anchors.bottomMargin: SystemStyle.spacingLarge
        spacing: SystemStyle.spacingLarge

        IconButton {
            id: uploadButton

            objectName: "uploadButton"
            readonly property color tint: hovered ? BrandTheme.crimsonHover : BrandTheme.crimson

            enabled: !header.isUploadDisabled
            text: qsTrId("upload_files")
            symbolName: "plus"
            symbolSize: SystemStyle.symbolOnPlate
            symbolColor: "white"
            side: SystemStyle.toolbarButtonSide
            plateRadius: side / 2
            plateColor: tint
            labelSize: SystemStyle.textHeadline
            labelWeight: Font.DemiBold
            labelColor: tint
            labelSpacing: SystemStyle.spacingRegular
            onClicked: header.uploadTap()
        }

        Item {
            Layout.fillWidth: true
        }

        IconButton {
            id: gearButton

            objectName: "settingsButton"
            toolTipText: qsTrId("settings_title")
            symbolName: "gearshape.fill"
            symbolSize: SystemStyle.symbolToolbar
            side: SystemStyle.toolbarButtonSide
            plateRadius: side / 2
            onClicked: header.settingsTap()
        }
    }
}
