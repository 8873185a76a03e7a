import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Corvex.Views

// The popover's content: it shows the screen the state calls for (a spinner while starting, sign-in,
// settings or the main screen), lays out the main screen, and takes files and folders dropped on it.
FocusScope {
    id: root

    required property AppState appState
    // The popover never grows past this; the shell sets the available height of the screen it opens on.
    property real maximumHeight: Screen.desktopAvailableHeight
    readonly property bool isDropTargeted: dropArea.containsDrag

    // Escape was pressed and no screen had a use for it.
    signal dismissRequested

    implicitWidth: SystemStyle.popoverWidth
    implicitHeight: screen.implicitHeight
    focus: true

    // The controls (fields, the picker, tooltips) take the application's palette, as the labels do.
    palette.window: SystemStyle.palette.window
    palette.windowText: SystemStyle.palette.windowText
    palette.base: SystemStyle.palette.base
    palette.alternateBase: SystemStyle.palette.alternateBase
    palette.text: SystemStyle.palette.text
    palette.button: SystemStyle.palette.button
    palette.buttonText: SystemStyle.palette.buttonText
    palette.highlight: SystemStyle.palette.highlight
    palette.highlightedText: SystemStyle.palette.highlightedText
    palette.light: SystemStyle.palette.light
    palette.midlight: SystemStyle.palette.midlight
    palette.mid: SystemStyle.palette.mid
    palette.dark: SystemStyle.palette.dark
    palette.shadow: SystemStyle.palette.shadow

    Keys.onEscapePressed: dismissRequested()

    Rectangle {
        anchors.fill: parent
        color: SystemStyle.background
    }

    Loader {
        id: screen

        objectName: "screen"
        width: parent.width
        focus: true
        sourceComponent: root.appState.session.isBootstrapping ? startingScreen
                         : !root.appState.session.isAuthenticated ? authScreen
                         : root.appState.showingSettings ? settingsScreen
                         : mainScreen
    }

    // The screens use the root's ids. Qt 6.4's Loader cannot make components bound to this file's scope
    // (pragma ComponentBehavior: Bound), so the linter cannot tell that these are made here only.
    // qmllint disable unqualified
    Component {
        id: startingScreen

        Item {
            objectName: "startingScreen"
            implicitHeight: startSpinner.implicitHeight + SystemStyle.marginLoadingScreen

            Spinner {
                id: startSpinner

                objectName: "startingSpinner"
                anchors.centerIn: parent
            }
        }
    }

    Component {
        id: authScreen

        // An expired session lands here: the banner says why.
        FocusScope {
            objectName: "authScreen"
            implicitHeight: authColumn.implicitHeight

            ColumnLayout {
                id: authColumn

                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0

                ErrorBanner {
                    id: authBanner

                    objectName: "errorBanner"
                    Layout.fillWidth: true
                    appState: root.appState
                }
                Divider {
                    visible: authBanner.visible
                }
                AuthView {
                    objectName: "authView"
                    Layout.fillWidth: true
                    focus: true
                    appState: root.appState
                }
            }
        }
    }

    Component {
        id: settingsScreen

        SettingsView {
            objectName: "settingsScreen"
            appState: root.appState
        }
    }

    Component {
        id: mainScreen

        FocusScope {
            id: main

            objectName: "mainScreen"
            readonly property var snapshot: root.appState.uploads.uploadSnapshot
            readonly property bool showsUploadPanel: root.appState.uploads.isUploadActive || snapshot.phase.kind === UploadPhase.Failed
            readonly property bool showsBanner: banner.visible
            // The transfer whose QR code takes the screen's place, or undefined; the button that asked for it
            // gets the keyboard back when it had it.
            property var qrCodeTransfer
            property Item qrCodeButton
            property bool qrCodeByKeyboard: false

            function showQrCode(transfer, button, byKeyboard) {
                qrCodeButton = button
                qrCodeByKeyboard = byKeyboard
                qrCodeTransfer = transfer
            }
            function closeQrCode() {
                qrCodeTransfer = undefined
                if (qrCodeByKeyboard && qrCodeButton)
                    qrCodeButton.forceActiveFocus(Qt.TabFocusReason)
            }

            // Files dropped on a QR code start an upload: its progress takes the screen back.
            onShowsUploadPanelChanged: if (showsUploadPanel) qrCodeTransfer = undefined
            implicitHeight: qrCodeScreen.active ? qrCodeScreen.implicitHeight : column.implicitHeight

            Loader {
                id: qrCodeScreen

                objectName: "qrCodeScreen"
                width: parent.width
                active: main.qrCodeTransfer !== undefined
                focus: active
                sourceComponent: QrCodeView {
                    objectName: "qrCodeView"
                    transfer: main.qrCodeTransfer
                    onBack: main.closeQrCode()
                }
            }

            ColumnLayout {
                id: column

                visible: !qrCodeScreen.active
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0

                HeaderBarView {
                    id: header

                    objectName: "header"
                    Layout.fillWidth: true
                    isUploadDisabled: root.appState.uploads.isUploadActive
                    onUploadTap: root.appState.openFilePicker()
                    onSettingsTap: root.appState.showingSettings = true
                }
                Divider {}

                UploadProgressView {
                    id: uploadPanel

                    objectName: "uploadPanel"
                    visible: main.showsUploadPanel
                    Layout.fillWidth: true
                    snapshot: main.snapshot
                    // What the rest of the screen leaves of the popover's height.
                    maximumHeight: root.maximumHeight - header.implicitHeight - list.implicitHeight
                                   - (footer.implicitHeight + 2 * SystemStyle.spacingMedium)
                                   - (main.showsBanner ? banner.implicitHeight + SystemStyle.hairline : 0)
                                   - 3 * SystemStyle.hairline
                    onCancel: root.appState.uploads.cancelUpload()
                    onPause: root.appState.uploads.pauseUpload()
                    onResume: root.appState.uploads.resumeUpload()
                    onRetry: root.appState.uploads.retryLastUpload()
                    onDismissError: root.appState.uploads.dismissFailedUpload()
                }
                Divider {
                    visible: main.showsUploadPanel
                }

                ErrorBanner {
                    id: banner

                    objectName: "errorBanner"
                    Layout.fillWidth: true
                    appState: root.appState
                }
                Divider {
                    visible: main.showsBanner
                }

                RecentTransfersListView {
                    id: list

                    objectName: "transferList"
                    Layout.fillWidth: true
                    transfers: root.appState.recentTransfers.transfers
                    isLoading: root.appState.recentTransfers.isLoadingTransfers
                    onCopy: transfer => root.appState.recentTransfers.copyLink(transfer)
                    onOpenBrowser: transfer => root.appState.recentTransfers.openInBrowser(transfer)
                    onRevoke: transfer => root.appState.recentTransfers.startRevokeTransfer(transfer)
                    onShowQrCode: (transfer, button, byKeyboard) => main.showQrCode(transfer, button, byKeyboard)
                }
                Divider {}

                RowLayout {
                    id: footer

                    Layout.fillWidth: true
                    Layout.leftMargin: SystemStyle.marginScreen
                    Layout.rightMargin: SystemStyle.marginScreen
                    Layout.topMargin: SystemStyle.spacingMedium
                    Layout.bottomMargin: SystemStyle.spacingMedium

                    PlainButton {
                        id: dashboardButton

                        objectName: "dashboardButton"
                        text: qsTrId("view_all_transfers")
                        onClicked: root.appState.openWebDashboard()

                        contentItem: RowLayout {
                            spacing: SystemStyle.spacingXSmall

                            TextLabel {
                                text: dashboardButton.text
                                size: SystemStyle.textFootnote
                                weight: Font.Medium
                                color: SystemStyle.secondary
                            }
                            Symbol {
                                name: "arrow.up.right"
                                size: SystemStyle.symbolMini
                                color: SystemStyle.secondary
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    TextLabel {
                        text: root.appState.settings.appVersionString
                        size: SystemStyle.textCaption
                        color: SystemStyle.secondary
                        opacity: 0.75
                    }
                }
            }
        }
    }

    // qmllint enable unqualified

    // ---- Drops ----
    Item {
        id: dropOverlay

        objectName: "dropOverlay"
        anchors.fill: parent
        anchors.margins: SystemStyle.spacingMedium
        visible: opacity > 0
        opacity: root.isDropTargeted ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                duration: SystemStyle.durationOverlay
                easing.type: Easing.InOutQuad
            }
        }

        // A translucent veil over the screen, then the tint, then the dashed outline.
        Rectangle {
            anchors.fill: parent
            radius: SystemStyle.radiusOverlay
            color: SystemStyle.withOpacity(SystemStyle.background, 0.85)
        }
        Rectangle {
            anchors.fill: parent
            radius: SystemStyle.radiusOverlay
            color: BrandTheme.crimsonTint
        }
        Shape {
            anchors.fill: parent

            ShapePath {
                id: outline

                // The stroke lies inside the edge.
                readonly property real inset: SystemStyle.hairline
                readonly property real radius: SystemStyle.radiusOverlay - inset
                readonly property real right: dropOverlay.width - inset
                readonly property real bottom: dropOverlay.height - inset

                strokeColor: BrandTheme.crimson
                strokeWidth: SystemStyle.dropOutlineWidth
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                // In units of the stroke width: 6 on, 4 off.
                dashPattern: [3, 2]
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                startX: outline.inset + outline.radius
                startY: outline.inset

                PathLine { x: outline.right - outline.radius; y: outline.inset }
                PathArc { x: outline.right; y: outline.inset + outline.radius; radiusX: outline.radius; radiusY: outline.radius }
                PathLine { x: outline.right; y: outline.bottom - outline.radius }
                PathArc { x: outline.right - outline.radius; y: outline.bottom; radiusX: outline.radius; radiusY: outline.radius }
                PathLine { x: outline.inset + outline.radius; y: outline.bottom }
                PathArc { x: outline.inset; y: outline.bottom - outline.radius; radiusX: outline.radius; radiusY: outline.radius }
                PathLine { x: outline.inset; y: outline.inset + outline.radius }
                PathArc { x: outline.inset + outline.radius; y: outline.inset; radiusX: outline.radius; radiusY: outline.radius }
            }
        }
        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width
            spacing: SystemStyle.spacingSmall

            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "arrow.up.circle.fill"
                size: SystemStyle.symbolDrop
                color: BrandTheme.crimson
            }
            TextLabel {
                Layout.alignment: Qt.AlignHCenter
                text: qsTrId("drop_here_title")
                size: SystemStyle.textTitle
                weight: Font.DemiBold
            }
            TextLabel {
                Layout.fillWidth: true
                Layout.leftMargin: SystemStyle.marginParagraph
                Layout.rightMargin: SystemStyle.marginParagraph
                horizontalAlignment: Text.AlignHCenter
                text: qsTrId("drop_here_subtitle")
                size: SystemStyle.textFootnote
                color: SystemStyle.secondary
                wrapMode: Text.Wrap
            }
        }
    }

    FileDropArea {
        id: dropArea

        objectName: "dropArea"
        anchors.fill: parent
        onFilesDropped: urls => root.appState.uploads.uploadURLs(urls)
    }
}
