import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Corvex.Views

// One recent transfer: title, expired badge, subtitle, and its actions. A click on the row copies the link.
// The hover and the revoke confirmation are the row's own; the list keeps one row per transfer id, so they
// survive refreshes that keep the transfer. A focus scope: a button that hides under the keyboard (the
// copy button behind the copied mark) leaves the focus in its row.
FocusScope {
    id: row

    property string title
    property string subtitle
    property bool isExpired: false
    property bool isCopied: false
    property bool isRevoking: false
    property bool isHovered: false
    property bool confirmingRevoke: false
    // The open, QR code and revoke buttons show while the pointer is over the row, and while the keyboard
    // is on one of its buttons. Out of sight they are still in the focus chain (transparent, and out of the
    // accessible tree), so that Tab and Shift+Tab reach them in the same order, and show them.
    readonly property bool showsActions: isHovered || openButton.activeFocus || qrCodeButton.activeFocus
                                         || revokeButton.activeFocus || copyButton.activeFocus

    signal copy
    signal openBrowser
    signal revoke
    // `button` is the QR code button, to take the keyboard back when it asked with the keyboard.
    signal showQrCode(Item button, bool byKeyboard)

    implicitWidth: 320
    implicitHeight: 56

    // Escape closes the revoke confirmation.
    Keys.onEscapePressed: event => {
        event.accepted = confirmingRevoke
        closeConfirmation()
    }
    // The keyboard goes back to the row's link button, never stays on the hidden confirmation.
    function closeConfirmation() {
        const hadKeyboard = confirmButton.activeFocus || cancelRevokeButton.activeFocus
        confirmingRevoke = false
        if (hadKeyboard)
            copyButton.forceActiveFocus(Qt.TabFocusReason)
    }
    // The confirmation takes the keyboard, so that Return confirms and Escape cancels; a focus frame shows
    // only when the trash button was reached with the keyboard.
    function askToConfirmRevoke(byKeyboard) {
        confirmingRevoke = true
        confirmButton.forceActiveFocus(byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    HoverHandler {
        onHoveredChanged: {
            row.isHovered = hovered
            // Moving away cancels a pending confirmation.
            if (!hovered)
                row.confirmingRevoke = false
        }
    }
    TapHandler {
        onTapped: {
            if (!row.confirmingRevoke && !row.isRevoking)
                row.copy()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: row.isHovered ? SystemStyle.withOpacity(SystemStyle.primary, 0.045)
                             : SystemStyle.withOpacity(SystemStyle.primary, 0)

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.InOutQuad
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                TextLabel {
                    objectName: "title"
                    // As wide as the title (rounded up: layouts place items on whole pixels, and a text a
                    // fraction too narrow is elided), or what the badge leaves of the line.
                    Layout.fillWidth: true
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    text: row.title
                    size: 13
                    weight: Font.Medium
                    color: row.isExpired ? SystemStyle.secondary : SystemStyle.primary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Rectangle {
                    id: expiredBadge

                    objectName: "expiredBadge"
                    visible: row.isExpired
                    implicitWidth: expiredText.implicitWidth + 10
                    implicitHeight: expiredText.implicitHeight + 2
                    radius: height / 2
                    color: SystemStyle.withOpacity(SystemStyle.secondary, 0.15)

                    TextLabel {
                        id: expiredText
                        anchors.centerIn: parent
                        text: qsTrId("expired_badge")
                        size: 9.5
                        weight: Font.DemiBold
                        color: SystemStyle.secondary
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            TextLabel {
                objectName: "subtitle"
                Layout.fillWidth: true
                text: row.subtitle
                size: 11.5
                color: SystemStyle.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        // The flexible space between the texts and the accessory, at least this wide.
        Item {
            implicitWidth: 6
        }

        // The trailing accessory, first match wins: revoking, copied, confirming, the buttons.
        Item {
            id: accessory

            implicitWidth: Math.max(isRevokingSpinner.visible ? isRevokingSpinner.implicitWidth : 0,
                                    copiedBadge.visible ? copiedBadge.implicitWidth : 0,
                                    confirmation.visible ? confirmation.implicitWidth : 0,
                                    buttons.visible ? buttons.implicitWidth : 0)
            implicitHeight: 26

            Spinner {
                id: isRevokingSpinner

                objectName: "revokingSpinner"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.isRevoking
            }

            Rectangle {
                id: copiedBadge

                objectName: "copiedBadge"
                readonly property bool shown: row.isCopied && !row.isRevoking

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 26
                implicitHeight: 26
                radius: 7
                color: BrandTheme.crimson
                visible: opacity > 0
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.85
                ToolTip.text: qsTrId("copied_badge")
                ToolTip.visible: shown && badgeHover.hovered

                Behavior on opacity {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.InOutQuad
                    }
                }
                Behavior on scale {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.InOutQuad
                    }
                }

                HoverHandler {
                    id: badgeHover
                }
                Symbol {
                    anchors.centerIn: parent
                    name: "checkmark"
                    size: 12
                    color: "white"
                }
            }

            RowLayout {
                id: confirmation

                objectName: "revokeConfirmation"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.confirmingRevoke && !row.isRevoking && !row.isCopied
                spacing: 4

                ProminentButton {
                    id: confirmButton

                    objectName: "confirmRevokeButton"
                    text: qsTrId("confirm_revoke")
                    fontSize: 11
                    horizontalPadding: 7
                    verticalPadding: 2
                    onClicked: {
                        row.confirmingRevoke = false
                        row.revoke()
                    }
                }
                PlainButton {
                    id: cancelRevokeButton

                    objectName: "cancelRevokeButton"
                    toolTipText: qsTrId("cancel_revoke")
                    onClicked: row.closeConfirmation()

                    contentItem: Item {
                        implicitWidth: 20
                        implicitHeight: 20

                        Symbol {
                            anchors.centerIn: parent
                            name: "xmark"
                            size: 10
                            color: SystemStyle.secondary
                        }
                    }
                }
            }

            RowLayout {
                id: buttons

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !row.isRevoking && !copiedBadge.shown && !row.confirmingRevoke
                // Out of sight the open and revoke buttons take no room, so the texts keep the width.
                spacing: row.showsActions ? 4 : 0

                RowIconButton {
                    id: openButton

                    objectName: "openButton"
                    Layout.preferredWidth: row.showsActions ? implicitWidth : 0
                    opacity: !row.showsActions ? 0 : down ? 0.7 : 1
                    systemName: "arrow.up.right.square"
                    helpKey: "open_in_browser"
                    Accessible.name: qsTrId("a11y_open_transfer").arg(row.title)
                    Accessible.ignored: !row.showsActions
                    onClicked: row.openBrowser()
                }
                RowIconButton {
                    id: qrCodeButton

                    objectName: "qrCodeButton"
                    Layout.preferredWidth: row.showsActions ? implicitWidth : 0
                    opacity: !row.showsActions ? 0 : down ? 0.7 : 1
                    systemName: "qrcode"
                    helpKey: "show_qr_code"
                    Accessible.name: qsTrId("a11y_show_qr_code_of").arg(row.title)
                    Accessible.ignored: !row.showsActions
                    onClicked: row.showQrCode(qrCodeButton, visualFocus)
                }
                RowIconButton {
                    id: revokeButton

                    objectName: "revokeButton"
                    Layout.preferredWidth: row.showsActions ? implicitWidth : 0
                    opacity: !row.showsActions ? 0 : down ? 0.7 : 1
                    systemName: "trash"
                    helpKey: "revoke_transfer"
                    Accessible.name: qsTrId("a11y_revoke_transfer").arg(row.title)
                    Accessible.ignored: !row.showsActions
                    isDestructive: true
                    onClicked: row.askToConfirmRevoke(visualFocus)
                }
                CopyRowIconButton {
                    id: copyButton

                    objectName: "copyButton"
                    Accessible.name: qsTrId("a11y_copy_link_of").arg(row.title)
                    onClicked: row.copy()
                }
            }
        }
    }
}
