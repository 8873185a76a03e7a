import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The recent transfers under the upload panel: a spinner while the first load runs, a hint while there are
// none, else a header with the count and one row per transfer (at most five).
Item {
    id: list

    property TransferListModel transfers
    property bool isLoading: false
    // Transfer ids, or undefined.
    property var copiedTransferId
    property var revokingTransferId

    signal copy(var transfer)
    signal openBrowser(var transfer)
    signal revoke(var transfer)
    signal showQrCode(var transfer, Item button, bool byKeyboard)

    readonly property int maximumRows: 5
    readonly property int count: transfers ? transfers.count : 0
    readonly property int shownCount: Math.min(count, maximumRows)

    implicitWidth: 320
    implicitHeight: body.implicitHeight

    ColumnLayout {
        id: body

        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        Item {
            objectName: "loadingState"
            visible: list.isLoading && list.count === 0
            Layout.fillWidth: true
            implicitHeight: spinner.implicitHeight + 56

            Spinner {
                id: spinner
                anchors.centerIn: parent
            }
        }

        ColumnLayout {
            objectName: "emptyState"
            visible: !list.isLoading && list.count === 0
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            spacing: 6

            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "arrow.up.doc"
                size: 20
                color: SystemStyle.secondary
            }
            TextLabel {
                Layout.alignment: Qt.AlignHCenter
                text: qsTrId("empty_state_title")
                size: 13
                weight: Font.Medium
            }
            TextLabel {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: qsTrId("empty_state_subtitle")
                size: 11.5
                color: SystemStyle.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            visible: list.count > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 9
            Layout.bottomMargin: 4

            TextLabel {
                text: qsTrId("recent_uploads_header")
                size: 10.5
                weight: Font.DemiBold
                color: SystemStyle.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            TextLabel {
                objectName: "countText"
                text: list.count + "/" + list.maximumRows
                size: 10.5
                weight: Font.Medium
                color: SystemStyle.secondary
                opacity: 0.8
            }
        }

        Column {
            visible: list.count > 0
            Layout.fillWidth: true

            Repeater {
                id: rows

                model: list.transfers

                delegate: Column {
                    id: entry

                    required property int index
                    required property var transferId
                    required property var transfer
                    required property string title
                    required property string subtitle
                    required property bool isExpired

                    width: parent ? parent.width : 0
                    visible: index < list.maximumRows

                    TransferRowView {
                        objectName: "transferRow"
                        width: parent.width
                        title: entry.title
                        subtitle: entry.subtitle
                        isExpired: entry.isExpired
                        isCopied: list.copiedTransferId !== undefined && list.copiedTransferId === entry.transferId
                        isRevoking: list.revokingTransferId !== undefined
                                    && list.revokingTransferId === entry.transferId
                        onCopy: list.copy(entry.transfer)
                        onOpenBrowser: list.openBrowser(entry.transfer)
                        onRevoke: list.revoke(entry.transfer)
                        onShowQrCode: (button, byKeyboard) => list.showQrCode(entry.transfer, button, byKeyboard)
                    }
                    Divider {
                        objectName: "rowDivider"
                        width: parent.width
                        leadingInset: 16
                        visible: entry.index < list.shownCount - 1
                    }
                }
            }
        }
    }
}
