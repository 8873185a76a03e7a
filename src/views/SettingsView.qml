pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The settings: the account, the retention of new transfers, the switches, the web dashboard, sign-out and
// quit. Preferences are bound to the state; launch at login is read from the system each time the screen is
// built and written back when the user flips it.
FocusScope {
    id: view

    required property AppState appState
    property bool launchAtLogin: LaunchAtLoginManager.isEnabled()

    readonly property var user: appState.session.currentUser
    readonly property var retentionChoices: appState.settings.retentionChoices
    readonly property var rateCapChoices: appState.settings.uploadRateCapChoices

    // A refused change turns the switch back to what the system reports.
    onLaunchAtLoginChanged: {
        const registered = LaunchAtLoginManager.setEnabled(launchAtLogin)
        if (registered !== launchAtLogin)
            launchAtLogin = registered
    }

    Keys.onEscapePressed: appState.showingSettings = false
    Component.onCompleted: forceActiveFocus()

    implicitWidth: SystemStyle.popoverWidth
    implicitHeight: layout.implicitHeight

    ColumnLayout {
        id: layout

        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        // ---- Top bar ----
        ScreenTitleBar {
            title: qsTrId("settings_title")
            onBack: view.appState.showingSettings = false
        }

        Divider {}

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: SystemStyle.marginScreen
            spacing: SystemStyle.spacingXLarge

            // ---- Account ----
            Rectangle {
                objectName: "accountBlock"
                visible: view.user !== null && view.user !== undefined
                Layout.fillWidth: true
                implicitHeight: account.implicitHeight + 2 * SystemStyle.spacingRegular
                radius: SystemStyle.radiusCard
                color: SystemStyle.withOpacity(SystemStyle.primary, 0.04)

                ColumnLayout {
                    id: account

                    anchors.fill: parent
                    anchors.margins: SystemStyle.spacingRegular
                    spacing: SystemStyle.spacingSmall

                    TextLabel {
                        objectName: "accountEmail"
                        Layout.fillWidth: true
                        text: view.user ? view.user.email : ""
                        size: SystemStyle.textControl
                        weight: Font.DemiBold
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    RowLayout {
                        spacing: SystemStyle.spacingSmall

                        Capsule {
                            objectName: "planBadge"
                            text: view.user && view.user.isPro ? qsTrId("settings_plan_pro")
                                                               : qsTrId("settings_plan_free")
                            weight: Font.DemiBold
                            textColor: BrandTheme.crimson
                            fill: BrandTheme.crimsonTint
                        }
                        Capsule {
                            objectName: "pointsBadge"
                            text: view.user ? qsTrId("points_suffix", view.user.pointsBalance) : ""
                            weight: Font.Medium
                            textColor: SystemStyle.secondary
                            fill: SystemStyle.withOpacity(SystemStyle.secondary, 0.12)
                        }
                        TextLabel {
                            objectName: "brandPortalName"
                            visible: text !== ""
                            Layout.fillWidth: true
                            text: view.user && view.user.brandPortal ? view.user.brandPortal.companyName : ""
                            size: SystemStyle.textCaption
                            weight: Font.Medium
                            color: SystemStyle.secondary
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }

            // ---- Preferences ----
            ColumnLayout {
                Layout.fillWidth: true
                spacing: SystemStyle.spacingRegular

                SettingPicker {
                    Layout.fillWidth: true
                    label: qsTrId("settings_retention")
                    pickerName: "retentionPicker"
                    choices: view.retentionChoices
                    value: view.appState.settings.retentionDays
                    choiceTexts: view.retentionChoices.map(days => days === 1 ? qsTrId("settings_day_singular")
                                                                              : qsTrId("settings_days_format", days))
                    onChosen: choice => view.appState.settings.retentionDays = choice
                }
                SettingSwitch {
                    objectName: "autoCopySwitch"
                    Layout.fillWidth: true
                    text: qsTrId("settings_auto_copy")
                    checked: view.appState.settings.autoCopyLink
                    onToggled: view.appState.settings.autoCopyLink = checked
                }
                SettingSwitch {
                    objectName: "emailReceiptSwitch"
                    Layout.fillWidth: true
                    text: qsTrId("settings_email_receipt")
                    checked: view.appState.settings.sendEmailReceipt
                    onToggled: view.appState.settings.sendEmailReceipt = checked
                }
                SettingPicker {
                    Layout.fillWidth: true
                    label: qsTrId("settings_upload_rate_cap")
                    pickerName: "rateCapPicker"
                    choices: view.rateCapChoices
                    value: view.appState.settings.uploadRateCap
                    choiceTexts: view.rateCapChoices.map(
                                     cap => cap === 0 ? qsTrId("settings_upload_rate_no_cap")
                                                      : view.appState.settings.uploadRateText(cap))
                    onChosen: choice => view.appState.settings.uploadRateCap = choice
                }
                SettingSwitch {
                    objectName: "keepAwakeSwitch"
                    Layout.fillWidth: true
                    text: qsTrId("settings_keep_awake")
                    checked: view.appState.settings.keepAwakeWhileUploading
                    onToggled: view.appState.settings.keepAwakeWhileUploading = checked
                }
                SettingSwitch {
                    objectName: "launchAtLoginSwitch"
                    Layout.fillWidth: true
                    text: qsTrId("settings_launch_at_login")
                    checked: view.launchAtLogin
                    onToggled: view.launchAtLogin = checked
                }
            }

            Divider {}

            // ---- Actions ----
            ColumnLayout {
                Layout.fillWidth: true
                spacing: SystemStyle.spacingMedium

                PlainButton {
                    objectName: "openWebButton"
                    Layout.fillWidth: true
                    text: qsTrId("settings_open_web")
                    onClicked: view.appState.openWebDashboard()

                    contentItem: RowLayout {
                        Symbol {
                            name: "safari"
                            size: SystemStyle.symbolLabel
                        }
                        TextLabel {
                            text: qsTrId("settings_open_web")
                            size: SystemStyle.textControl
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Symbol {
                            name: "arrow.up.right"
                            size: SystemStyle.symbolCompact
                            color: SystemStyle.secondary
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: SystemStyle.spacingXSmall

                    PlainButton {
                        objectName: "logoutButton"
                        text: qsTrId("settings_logout")
                        // The service may be slow to answer; one sign-out at a time.
                        enabled: !view.appState.session.isSigningOut
                        onClicked: view.appState.session.startLogout()

                        contentItem: RowLayout {
                            spacing: SystemStyle.spacingSmall

                            TextLabel {
                                text: qsTrId("settings_logout")
                                size: SystemStyle.textCallout
                                weight: Font.Medium
                                color: BrandTheme.crimson
                            }
                            Spinner {
                                objectName: "logoutSpinner"
                                visible: view.appState.session.isSigningOut
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    PlainButton {
                        objectName: "quitButton"
                        text: qsTrId("settings_quit")
                        onClicked: Qt.quit()

                        contentItem: TextLabel {
                            text: qsTrId("settings_quit")
                            size: SystemStyle.textCallout
                            color: SystemStyle.secondary
                        }
                    }
                }
                TextLabel {
                    Layout.fillWidth: true
                    Layout.topMargin: SystemStyle.spacingXSmall
                    horizontalAlignment: Text.AlignHCenter
                    text: "Corvex " + view.appState.settings.appVersionString
                    size: SystemStyle.textCaption
                    color: SystemStyle.secondary
                    opacity: 0.75
                }
            }
        }
    }
}
