import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Corvex.Views

// Sign-in: the e-mail step asks for a one-time code, the code step takes it. The typed code is the view's
// own; the step, the busy flag and the message belong to the state.
FocusScope {
    id: view

    required property AppState appState
    property string otpCode: ""

    readonly property bool isCodeStep: appState.session.authStep === Session.OtpEntry

    function submitEmail() {
        appState.session.startRequestOTP()
    }
    function submitOTP() {
        appState.session.startVerifyOTP(otpCode)
    }

    // Keeps the digits, at most six; six of them submit at once unless a request runs.
    onOtpCodeChanged: {
        const kept = appState.session.keptSignInCode(otpCode)
        if (kept !== otpCode)
            otpCode = kept
        if (appState.session.isCompleteSignInCode(kept) && !appState.session.isAuthBusy)
            submitOTP()
    }
    // The step's field takes the keyboard, once it is shown.
    function focusStepField() {
        (isCodeStep ? codeField : emailField).forceActiveFocus()
    }
    onIsCodeStepChanged: focusSoon.restart()
    Component.onCompleted: focusSoon.restart()

    Timer {
        id: focusSoon

        interval: 0
        onTriggered: view.focusStepField()
    }

    implicitWidth: SystemStyle.popoverWidth
    implicitHeight: content.implicitHeight + 2 * SystemStyle.marginScreen

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: SystemStyle.marginScreen
        spacing: SystemStyle.spacingXLarge

        RowLayout {
            spacing: SystemStyle.spacingRegular

            Rectangle {
                implicitWidth: SystemStyle.brandBadgeSide
                implicitHeight: SystemStyle.brandBadgeSide
                radius: width / 2
                color: BrandTheme.crimson

                Symbol {
                    anchors.centerIn: parent
                    name: "arrow.up"
                    size: SystemStyle.symbolOnPlate
                    color: "white"
                }
            }
            ColumnLayout {
                spacing: SystemStyle.spacingHairline

                TextLabel {
                    objectName: "heading"
                    text: view.isCodeStep ? qsTrId("auth_code_title") : qsTrId("auth_title")
                    size: SystemStyle.textHeadline
                    weight: Font.DemiBold
                }
                TextLabel {
                    text: "Corvex"
                    size: SystemStyle.textFootnote
                    weight: Font.Medium
                    color: SystemStyle.secondary
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Rectangle {
            objectName: "pendingFilesNote"
            visible: view.appState.uploads.pendingUploadURLs.length > 0
            Layout.fillWidth: true
            implicitHeight: noteRow.implicitHeight + 2 * SystemStyle.spacingSmall
            radius: SystemStyle.radiusCard
            color: BrandTheme.crimsonTint

            RowLayout {
                id: noteRow

                anchors.fill: parent
                anchors.leftMargin: SystemStyle.spacingRegular
                anchors.rightMargin: SystemStyle.spacingRegular
                spacing: SystemStyle.spacingSmall

                Symbol {
                    name: "doc.on.doc"
                    size: SystemStyle.symbolDismiss
                    color: BrandTheme.crimson
                }
                TextLabel {
                    objectName: "pendingFilesText"
                    Layout.fillWidth: true
                    text: qsTrId("auth_pending_files_note", view.appState.uploads.pendingUploadURLs.length)
                    size: SystemStyle.textSmall
                    weight: Font.Medium
                    wrapMode: Text.Wrap
                }
            }
        }

        // ---- E-mail step ----
        TextLabel {
            visible: !view.isCodeStep
            Layout.fillWidth: true
            text: qsTrId("auth_subtitle")
            size: SystemStyle.textCallout
            color: SystemStyle.secondary
            wrapMode: Text.Wrap
        }
        TextField {
            id: emailField

            objectName: "emailField"
            visible: !view.isCodeStep
            Layout.fillWidth: true
            placeholderText: qsTrId("auth_email_placeholder")
            text: view.appState.session.authEmail
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            font.pointSize: SystemStyle.pointSize(SystemStyle.textBody)
            // The placeholder is an example address, not what the field is.
            Accessible.name: qsTrId("auth_email_label")
            onTextEdited: view.appState.session.authEmail = text
            // Return submits even a blank address; the state decides what to do with it.
            onAccepted: view.submitEmail()
        }

        // ---- Code step ----
        TextLabel {
            objectName: "codeSubtitle"
            visible: view.isCodeStep
            Layout.fillWidth: true
            text: qsTrId("auth_code_subtitle").arg(view.appState.session.authEmail)
            size: SystemStyle.textCallout
            color: SystemStyle.secondary
            wrapMode: Text.Wrap
        }
        TextField {
            id: codeField

            objectName: "codeField"
            visible: view.isCodeStep
            Layout.fillWidth: true
            placeholderText: qsTrId("auth_code_placeholder")
            text: view.otpCode
            horizontalAlignment: TextInput.AlignHCenter
            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
            font.pointSize: SystemStyle.pointSize(SystemStyle.textCode)
            font.weight: Font.Bold
            Accessible.name: qsTrId("auth_code_placeholder")
            onTextEdited: view.otpCode = text
            onAccepted: view.submitOTP()
        }

        TextLabel {
            objectName: "authError"
            visible: view.appState.session.authErrorMessage !== ""
            Layout.fillWidth: true
            text: view.appState.session.authErrorMessage
            size: SystemStyle.textSmall
            color: BrandTheme.crimson
            wrapMode: Text.Wrap
            isAlert: true
        }

        ProminentButton {
            objectName: "submitButton"
            Layout.fillWidth: true
            verticalPadding: SystemStyle.spacingMedium
            fontSize: SystemStyle.textBody
            busy: view.appState.session.isAuthBusy
            text: view.isCodeStep ? (busy ? qsTrId("auth_verifying") : qsTrId("auth_verify"))
                                  : (busy ? qsTrId("auth_sending") : qsTrId("auth_send_code"))
            enabled: !view.appState.session.isAuthBusy
                     && (view.isCodeStep ? view.appState.session.isCompleteSignInCode(view.otpCode)
                                         : view.appState.session.authEmail.trim() !== "")
            onClicked: view.isCodeStep ? view.submitOTP() : view.submitEmail()
        }

        RowLayout {
            visible: view.isCodeStep
            Layout.fillWidth: true

            LinkButton {
                objectName: "changeEmailButton"
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: qsTrId("auth_change_email")
                onClicked: {
                    view.otpCode = ""
                    view.appState.session.resetAuthToEmailStep()
                }
            }
            Item {
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "resendCodeButton"
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                horizontalAlignment: Text.AlignRight
                text: qsTrId("auth_resend_code")
                enabled: !view.appState.session.isAuthBusy
                onClicked: {
                    view.otpCode = ""
                    view.submitEmail()
                }
            }
        }
    }
}
