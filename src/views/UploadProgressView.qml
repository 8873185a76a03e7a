import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Corvex.Views

// The current upload under the header: file, percentage or spinner, bar, bytes and speed, with pause and
// cancel; while paused, the same with "Paused" and resume; or, when it failed, the message with dismiss and
// retry. It draws one UploadProgressSnapshot and reports the user's choices through its signals.
Item {
    id: panel

    property var snapshot
    // The panel's height is capped here: beyond it a failed upload's message scrolls inside the panel.
    property real maximumHeight: Infinity

    signal cancel
    signal pause
    signal resume
    signal retry
    signal dismissError

    readonly property int phaseKind: snapshot ? snapshot.phase.kind : UploadPhase.Idle
    readonly property bool isWorking: phaseKind === UploadPhase.Preparing || phaseKind === UploadPhase.Uploading
                                      || phaseKind === UploadPhase.WaitingForNetwork
                                      || phaseKind === UploadPhase.Assembling
                                      || phaseKind === UploadPhase.Finalizing || isPaused
    readonly property bool isPaused: phaseKind === UploadPhase.Paused
    // The transfer's creation is one request: it cannot stop half-way.
    readonly property bool canPause: phaseKind === UploadPhase.Preparing || phaseKind === UploadPhase.Uploading
                                     || phaseKind === UploadPhase.Assembling
    readonly property bool isFailed: phaseKind === UploadPhase.Failed
    // The wait is what matters then, more than the bytes sent so far.
    readonly property bool isWaitingForNetwork: phaseKind === UploadPhase.WaitingForNetwork

    readonly property string statusSubtitle: {
        switch (phaseKind) {
        case UploadPhase.Preparing:
            return qsTrId("preparing_upload")
        case UploadPhase.Uploading:
            return qsTrId("uploading_file")
        case UploadPhase.WaitingForNetwork:
            return qsTrId("waiting_for_network")
        case UploadPhase.Assembling:
            return qsTrId("assembling_file")
        case UploadPhase.Finalizing:
            return qsTrId("finalizing_transfer")
        case UploadPhase.Paused:
            return qsTrId("upload_paused")
        default:
            return ""
        }
    }
    readonly property string phaseTitle: {
        if (!snapshot || snapshot.currentFileName === "")
            return statusSubtitle
        if (snapshot.totalFiles < 2)
            return snapshot.currentFileName
        return snapshot.currentFileName + " (" + (snapshot.currentFileIndex + 1) + "/" + snapshot.totalFiles + ")"
    }
    readonly property real clampedFraction: {
        const fraction = snapshot ? snapshot.fractionCompleted : 0
        return isNaN(fraction) ? 0 : Math.min(1, Math.max(0, fraction))
    }

    implicitWidth: SystemStyle.popoverWidth
    implicitHeight: content.implicitHeight + 2 * SystemStyle.spacingLarge

    Rectangle {
        anchors.fill: parent
        color: BrandTheme.crimsonTint
        opacity: 0.45
    }

    ColumnLayout {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: SystemStyle.marginScreen
        anchors.rightMargin: SystemStyle.marginScreen
        anchors.topMargin: SystemStyle.spacingLarge
        spacing: SystemStyle.spacingMedium

        // ---- Under way ----
        RowLayout {
            visible: panel.isWorking
            spacing: SystemStyle.spacingMedium

            TextLabel {
                objectName: "phaseTitle"
                Layout.fillWidth: true
                text: panel.phaseTitle
                size: SystemStyle.textControl
                weight: Font.DemiBold
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            TextLabel {
                id: percentage

                objectName: "percentage"
                visible: panel.phaseKind === UploadPhase.Uploading || panel.isPaused
                // As wide as the widest percentage, so the spinner and the cancel button never move.
                Layout.minimumWidth: widest.advanceWidth
                horizontalAlignment: Text.AlignRight
                text: (panel.snapshot ? panel.snapshot.percentInt : 0) + "%"
                size: SystemStyle.textCallout
                weight: Font.DemiBold
                color: BrandTheme.crimson

                TextMetrics {
                    id: widest
                    font: percentage.font
                    text: "100%"
                }
            }
            Item {
                visible: panel.phaseKind !== UploadPhase.Uploading && !panel.isPaused
                implicitWidth: SystemStyle.inlineSpinnerSide
                implicitHeight: SystemStyle.inlineSpinnerSide

                Spinner {
                    objectName: "phaseSpinner"
                    anchors.centerIn: parent
                    scale: 0.55
                    visible: parent.visible
                }
            }
            PlainButton {
                objectName: "pauseButton"
                visible: panel.canPause
                toolTipText: qsTrId("pause")
                onClicked: panel.pause()

                contentItem: Symbol {
                    name: "pause.circle.fill"
                    size: SystemStyle.symbolCancel
                    color: SystemStyle.secondary
                }
            }
            PlainButton {
                objectName: "cancelButton"
                toolTipText: qsTrId("cancel")
                onClicked: panel.cancel()

                contentItem: Symbol {
                    name: "xmark.circle.fill"
                    size: SystemStyle.symbolCancel
                    color: SystemStyle.secondary
                }
            }
        }

        ThinProgressBar {
            objectName: "progressBar"
            visible: panel.isWorking
            Layout.fillWidth: true
            value: panel.clampedFraction
        }

        RowLayout {
            visible: panel.isWorking

            TextLabel {
                objectName: "progressText"
                Layout.fillWidth: true
                text: panel.snapshot && panel.snapshot.formattedProgressBytes !== "" && !panel.isWaitingForNetwork
                      ? panel.snapshot.formattedProgressBytes : panel.statusSubtitle
                size: SystemStyle.textFootnote
                color: SystemStyle.secondary
                elide: Text.ElideRight
            }
            TextLabel {
                objectName: "speedText"
                visible: text !== "" && !panel.isWaitingForNetwork
                text: panel.snapshot && !panel.isPaused ? panel.snapshot.formattedSpeed : ""
                size: SystemStyle.textFootnote
                weight: Font.Medium
                color: SystemStyle.secondary
            }
            TextLabel {
                objectName: "pausedText"
                visible: panel.isPaused
                text: qsTrId("upload_paused")
                size: SystemStyle.textFootnote
                weight: Font.Medium
                color: SystemStyle.secondary
            }
            ProminentButton {
                objectName: "resumeButton"
                visible: panel.isPaused
                text: qsTrId("resume")
                symbolName: "play.circle.fill"
                fontSize: SystemStyle.textSmall
                horizontalPadding: SystemStyle.spacingMedium
                verticalPadding: SystemStyle.spacingTiny
                onClicked: panel.resume()
            }
        }

        // ---- Failed ----
        ColumnLayout {
            visible: panel.isFailed
            Layout.fillWidth: true
            spacing: SystemStyle.spacingSmall

            RowLayout {
                Layout.fillWidth: true
                spacing: SystemStyle.spacingSmall

                Symbol {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: SystemStyle.spacingHairline
                    name: "exclamationmark.triangle.fill"
                    size: SystemStyle.symbolAlert
                    color: BrandTheme.crimson
                }
                Flickable {
                    id: messageView

                    objectName: "failureMessageView"
                    // Taller than the budget, the message scrolls rather than pushing the popover off the screen.
                    readonly property real budget: panel.maximumHeight - 2 * SystemStyle.spacingLarge
                                                 - (retryRow.visible ? retryRow.implicitHeight + SystemStyle.spacingSmall : 0)

                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredHeight: Math.min(message.implicitHeight, Math.max(budget, 3 * lineMetrics.height))
                    implicitWidth: SystemStyle.failureMessageWidth
                    contentWidth: width
                    contentHeight: message.implicitHeight
                    clip: contentHeight > height
                    interactive: contentHeight > height
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        policy: messageView.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }

                    FontMetrics {
                        id: lineMetrics
                        font: message.font
                    }

                    TextEdit {
                        id: message

                        objectName: "failureMessage"
                        width: messageView.width - (messageView.interactive ? SystemStyle.scrollBarWidth : 0)
                        text: panel.isFailed ? panel.snapshot.phase.message : ""
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        font.pointSize: SystemStyle.pointSize(SystemStyle.textSmall)
                        color: SystemStyle.primary
                        selectionColor: palette.highlight
                        selectedTextColor: palette.highlightedText
                        // A failure that appears is announced.
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                        Accessible.ignored: !visible || text === ""
                    }
                }
                PlainButton {
                    objectName: "dismissButton"
                    Layout.alignment: Qt.AlignTop
                    toolTipText: qsTrId("dismiss")
                    onClicked: panel.dismissError()

                    contentItem: Symbol {
                        name: "xmark"
                        size: SystemStyle.symbolDismiss
                        color: SystemStyle.secondary
                    }
                }
            }

            RowLayout {
                id: retryRow

                visible: panel.isFailed && panel.snapshot.canRetry
                Layout.fillWidth: true

                Item {
                    Layout.fillWidth: true
                }
                ProminentButton {
                    objectName: "retryButton"
                    text: qsTrId("retry")
                    symbolName: "arrow.clockwise"
                    fontSize: SystemStyle.textSmall
                    horizontalPadding: SystemStyle.spacingMedium
                    verticalPadding: SystemStyle.spacingTiny
                    onClicked: panel.retry()
                }
            }
        }
    }
}
