import QtQuick
import QtQuick.Layouts
import Corvex.Views

// A transfer's link as a QR code, for a phone to open it, with the link under it as text to read or select.
// Escape or the back button goes back.
FocusScope {
    id: view

    // The transfer (a Transfer value) whose link is shown.
    required property var transfer

    signal back

    Keys.onEscapePressed: back()
    Component.onCompleted: forceActiveFocus()

    implicitWidth: SystemStyle.popoverWidth
    implicitHeight: layout.implicitHeight

    ColumnLayout {
        id: layout

        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        ScreenTitleBar {
            title: qsTrId("qr_code_title")
            onBack: view.back()
        }

        Divider {}

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: SystemStyle.marginScreen
            spacing: SystemStyle.spacingRegular

            TextLabel {
                objectName: "transferTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: view.transfer.title
                size: SystemStyle.textBody
                weight: Font.Medium
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            // White in a dark theme too: readers look for dark modules on a light ground.
            QrCodeItem {
                objectName: "qrCode"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: SystemStyle.qrCodeSide
                implicitHeight: SystemStyle.qrCodeSide
                text: view.transfer.downloadUrl
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTrId("a11y_qr_code_of").arg(view.transfer.title)
            }
            TextLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTrId("qr_code_hint")
                size: SystemStyle.textSmall
                color: SystemStyle.secondary
                wrapMode: Text.Wrap
            }
            // Selectable, so that the link can be copied in part; read by screen readers as text.
            TextEdit {
                objectName: "linkText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: view.transfer.downloadUrl
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                readOnly: true
                selectByMouse: true
                font.pointSize: SystemStyle.pointSize(SystemStyle.textSmall)
                color: SystemStyle.primary
                selectionColor: palette.highlight
                selectedTextColor: palette.highlightedText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.description: qsTrId("a11y_link_of").arg(view.transfer.title)
            }
        }
    }
}
