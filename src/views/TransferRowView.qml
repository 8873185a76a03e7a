import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Corvex.Views

// One recent transfer, the list's delegate: title, expired badge, subtitle, and its actions, with a hairline
// under every row but the last. A click on the row copies the link. The hover and the revoke confirmation
// are the row's own; the list keeps one row per transfer id, so they survive refreshes that keep the
// transfer. A focus scope: a button that hides under the keyboard (the copy button behind the copied mark)
// leaves the focus in its row.
FocusScope {
    id: row

    // The model's roles, and the row's place in the list.
    required property int index
    required property var transfer
    required property string title
    required property string subtitle
    required property bool isExpired
    required property bool isCopied
    required property bool isRevoking
    // The list draws a hairline under every row but the last.
    property bool showsDivider: false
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

    implicitWidth: SystemStyle.popoverWidth
    implicitHeight: body.height + (divider.visible ? divider.implicitHeight : 0)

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

    Item {
        id: body

        width: parent.width
        height: SystemStyle.rowHeight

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
                    duration: SystemStyle.durationHover
                    easing.type: Easing.InOutQuad
                }
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: SystemStyle.marginScreen
            anchors.rightMargin: SystemStyle.marginScreen
            anchors.topMargin: SystemStyle.spacingRegular
            anchors.bottomMargin: SystemStyle.spacingRegular
            spacing: SystemStyle.spacingRegular

            ColumnLayout {
                Layout.fillWidth: true
                spacing: SystemStyle.spacingTiny

                RowLayout {
                    Layout.fillWidth: true
                    spacing: SystemStyle.spacingSmall

                    TextLabel {
                        objectName: "title"
                        // As wide as the title (rounded up: layouts place items on whole pixels, and a text a
                        // fraction too narrow is elided), or what the badge leaves of the line.
                        Layout.fillWidth: true
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: row.title
                        size: SystemStyle.textBody
                        weight: Font.Medium
                        color: row.isExpired ? SystemStyle.secondary : SystemStyle.primary
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Rectangle {
                        id: expiredBadge

                        objectName: "expiredBadge"
                        visible: row.isExpired
                        implicitWidth: expiredText.implicitWidth + 2 * SystemStyle.badgePaddingX
                        implicitHeight: expiredText.implicitHeight + 2 * SystemStyle.badgePaddingY
                        radius: height / 2
                        color: SystemStyle.withOpacity(SystemStyle.secondary, 0.15)

                        TextLabel {
                            id: expiredText
                            anchors.centerIn: parent
                            text: qsTrId("expired_badge")
                            size: SystemStyle.textBadge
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
                    size: SystemStyle.textSmall
                    color: SystemStyle.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            // The flexible space between the texts and the accessory, at least this wide.
            Item {
                implicitWidth: SystemStyle.spacingSmall
            }

            // The trailing accessory, first match wins: revoking, copied, confirming, the buttons.
            Item {
                id: accessory

                implicitWidth: Math.max(isRevokingSpinner.visible ? isRevokingSpinner.implicitWidth : 0,
                                        copiedBadge.visible ? copiedBadge.implicitWidth : 0,
                                        confirmation.visible ? confirmation.implicitWidth : 0,
                                        buttons.visible ? buttons.implicitWidth : 0)
                implicitHeight: SystemStyle.rowAccessorySide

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
                    implicitWidth: SystemStyle.rowAccessorySide
                    implicitHeight: SystemStyle.rowAccessorySide
                    radius: SystemStyle.radiusBadge
                    color: BrandTheme.crimson
                    visible: opacity > 0
                    opacity: shown ? 1 : 0
                    scale: shown ? 1 : 0.85
                    ToolTip.text: qsTrId("copied_badge")
                    ToolTip.visible: shown && badgeHover.hovered

                    Behavior on opacity {
                        NumberAnimation {
                            duration: SystemStyle.durationBadge
                            easing.type: Easing.InOutQuad
                        }
                    }
                    Behavior on scale {
                        NumberAnimation {
                            duration: SystemStyle.durationBadge
                            easing.type: Easing.InOutQuad
                        }
                    }

                    HoverHandler {
                        id: badgeHover
                    }
                    Symbol {
                        anchors.centerIn: parent
                        name: "checkmark"
                        size: SystemStyle.symbolRegular
                        color: "white"
                    }
                }

                RowLayout {
                    id: confirmation

                    objectName: "revokeConfirmation"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.confirmingRevoke && !row.isRevoking && !row.isCopied
                    spacing: SystemStyle.spacingXSmall

                    ProminentButton {
                        id: confirmButton

                        objectName: "confirmRevokeButton"
                        text: qsTrId("confirm_revoke")
                        fontSize: SystemStyle.textFootnote
                        horizontalPadding: SystemStyle.capsulePaddingX
                        verticalPadding: SystemStyle.capsulePaddingY
                        onClicked: {
                            row.confirmingRevoke = false
                            row.revoke()
                        }
                    }
                    IconButton {
                        id: cancelRevokeButton

                        objectName: "cancelRevokeButton"
                        toolTipText: qsTrId("cancel_revoke")
                        symbolName: "xmark"
                        symbolSize: SystemStyle.symbolClose
                        symbolColor: SystemStyle.secondary
                        side: SystemStyle.confirmationButtonSide
                        plateColor: "transparent"
                        onClicked: row.closeConfirmation()
                    }
                }

                RowLayout {
                    id: buttons

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.isRevoking && !copiedBadge.shown && !row.confirmingRevoke
                    // Out of sight the open and revoke buttons take no room, so the texts keep the width.
                    spacing: row.showsActions ? SystemStyle.spacingXSmall : 0

                    IconButton {
                        id: openButton

                        objectName: "openButton"
                        Layout.preferredWidth: row.showsActions ? implicitWidth : 0
                        opacity: !row.showsActions ? 0 : down ? 0.7 : 1
                        side: SystemStyle.rowButtonSide
                        plateRadius: SystemStyle.radiusButton
                        symbolName: "arrow.up.right.square"
                        toolTipText: qsTrId("open_in_browser")
                        Accessible.name: qsTrId("a11y_open_transfer").arg(row.title)
                        Accessible.ignored: !row.showsActions
                        onClicked: row.openBrowser()
                    }
                    IconButton {
                        id: qrCodeButton

                        objectName: "qrCodeButton"
                        Layout.preferredWidth: row.showsActions ? implicitWidth : 0
                        opacity: !row.showsActions ? 0 : down ? 0.7 : 1
                        side: SystemStyle.rowButtonSide
                        plateRadius: SystemStyle.radiusButton
                        symbolName: "qrcode"
                        toolTipText: qsTrId("show_qr_code")
                        Accessible.name: qsTrId("a11y_show_qr_code_of").arg(row.title)
                        Accessible.ignored: !row.showsActions
                        onClicked: row.showQrCode(qrCodeButton, visualFocus)
                    }
                    IconButton {
                        id: revokeButton

                        objectName: "revokeButton"
                        Layout.preferredWidth: row.showsActions ? implicitWidth : 0
                        opacity: !row.showsActions ? 0 : down ? 0.7 : 1
                        side: SystemStyle.rowButtonSide
                        plateRadius: SystemStyle.radiusButton
                        symbolName: "trash"
                        toolTipText: qsTrId("revoke_transfer")
                        Accessible.name: qsTrId("a11y_revoke_transfer").arg(row.title)
                        Accessible.ignored: !row.showsActions
                        isDestructive: true
                        onClicked: row.askToConfirmRevoke(visualFocus)
                    }
                    IconButton {
                        id: copyButton

                        objectName: "copyButton"
                        toolTipText: qsTrId("copy_link")
                        symbolName: "link"
                        symbolColor: BrandTheme.crimson
                        side: SystemStyle.rowAccessorySide
                        plateRadius: SystemStyle.radiusBadge
                        plateColor: hovered ? SystemStyle.withOpacity(BrandTheme.crimsonTint, 0.95)
                                            : SystemStyle.withOpacity(SystemStyle.primary, 0.06)
                        Accessible.name: qsTrId("a11y_copy_link_of").arg(row.title)
                        onClicked: row.copy()
                    }
                }
            }
        }
    }
    Divider {
        id: divider

        objectName: "rowDivider"
        anchors.top: body.bottom
        width: parent.width
        leadingInset: SystemStyle.marginScreen
        visible: row.showsDivider
    }
}
