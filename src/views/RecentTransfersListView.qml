pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The recent transfers under the upload panel: a spinner while the first load runs, a hint while there are
// none, else a header with the count and one row per transfer (as many as the list keeps).
Item {
    id: list

    required property TransferListModel transfers
    property bool isLoading: false

    signal copy(var transfer)
    signal openBrowser(var transfer)
    signal revoke(var transfer)
    signal showQrCode(var transfer, Item button, bool byKeyboard)

    readonly property int count: transfers.count

    implicitWidth: SystemStyle.popoverWidth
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
            implicitHeight: spinner.implicitHeight + SystemStyle.marginLoadingList

            Spinner {
                id: spinner
                anchors.centerIn: parent
            }
        }

        ColumnLayout {
            objectName: "emptyState"
            visible: !list.isLoading && list.count === 0
            Layout.fillWidth: true
            Layout.topMargin: SystemStyle.marginEmptyState
            Layout.bottomMargin: SystemStyle.marginEmptyState
            spacing: SystemStyle.spacingSmall

            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "arrow.up.doc"
                size: SystemStyle.symbolEmptyState
                color: SystemStyle.secondary
            }
            TextLabel {
                Layout.alignment: Qt.AlignHCenter
                text: qsTrId("empty_state_title")
                size: SystemStyle.textBody
                weight: Font.Medium
            }
            TextLabel {
                Layout.fillWidth: true
                Layout.leftMargin: SystemStyle.marginParagraph
                Layout.rightMargin: SystemStyle.marginParagraph
                text: qsTrId("empty_state_subtitle")
                size: SystemStyle.textSmall
                color: SystemStyle.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            visible: list.count > 0
            Layout.fillWidth: true
            Layout.leftMargin: SystemStyle.marginScreen
            Layout.rightMargin: SystemStyle.marginScreen
            Layout.topMargin: SystemStyle.marginListHeader
            Layout.bottomMargin: SystemStyle.spacingXSmall

            TextLabel {
                text: qsTrId("recent_uploads_header")
                size: SystemStyle.textCaption
                weight: Font.DemiBold
                color: SystemStyle.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            TextLabel {
                objectName: "countText"
                text: list.count + "/" + list.transfers.maximumCount
                size: SystemStyle.textCaption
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

                delegate: TransferRowView {
                    objectName: "transferRow"
                    width: parent ? parent.width : 0
                    showsDivider: index < list.count - 1
                    onCopy: list.copy(transfer)
                    onOpenBrowser: list.openBrowser(transfer)
                    onRevoke: list.revoke(transfer)
                    onShowQrCode: (button, byKeyboard) => list.showQrCode(transfer, button, byKeyboard)
                }
            }
        }
    }
}
