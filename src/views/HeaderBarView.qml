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

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 24

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        PlainButton {
            id: uploadButton

            objectName: "uploadButton"
            readonly property color tint: hovered ? BrandTheme.crimsonHover : BrandTheme.crimson

            enabled: !header.isUploadDisabled
            text: qsTrId("upload_files")
            onClicked: header.uploadTap()

            contentItem: RowLayout {
                spacing: 10

                Rectangle {
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 14
                    color: uploadButton.tint

                    Symbol {
                        anchors.centerIn: parent
                        name: "plus"
                        size: 13.5
                        color: "white"
                    }
                }
                TextLabel {
                    text: uploadButton.text
                    size: 14
                    weight: Font.DemiBold
                    color: uploadButton.tint
                }
            }
        }

        Item {
            Layout.fillWidth: true
        }

        PlainButton {
            id: gearButton

            objectName: "settingsButton"
            toolTipText: qsTrId("settings_title")
            onClicked: header.settingsTap()

            contentItem: Item {
                implicitWidth: 28
                implicitHeight: 28

                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: gearButton.hovered ? SystemStyle.withOpacity(SystemStyle.primary, 0.08) : "transparent"
                }
                Symbol {
                    anchors.centerIn: parent
                    name: "gearshape.fill"
                    size: 15
                    color: gearButton.hovered ? SystemStyle.primary : SystemStyle.secondary
                }
            }
        }
    }
}
