import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The filled button of a screen's main action, tinted crimson. `busy` puts a spinner before the title, and
// `symbolName` a symbol.
PlainButton {
    id: control

    property real fontSize: SystemStyle.textBody
    property int fontWeight: Font.DemiBold
    property string symbolName
    property bool busy: false

    horizontalPadding: SystemStyle.spacingRegular
    verticalPadding: SystemStyle.spacingXSmall
    opacity: enabled ? 1 : 0.45

    // The label, centred in a button wider than it. Its id makes the content immediate, which a button
    // that always shows it can afford.
    // qmllint disable deferred-property-id
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        RowLayout {
            id: label
            anchors.centerIn: parent
            spacing: SystemStyle.spacingXSmall

            Spinner {
                visible: control.busy
                Layout.rightMargin: SystemStyle.spacingXSmall
                color: "white"
            }
            Symbol {
                visible: control.symbolName !== ""
                name: control.symbolName
                size: control.fontSize
                color: "white"
            }
            TextLabel {
                text: control.text
                size: control.fontSize
                weight: control.fontWeight
                color: "white"
            }
        }
    }

    // qmllint enable deferred-property-id
    background: Rectangle {
        implicitHeight: SystemStyle.prominentButtonMinimumHeight
        radius: SystemStyle.radiusButton
        color: control.down || control.hovered ? BrandTheme.crimsonHover : BrandTheme.crimson

        FocusRing {
            visible: control.visualFocus
        }
    }
}
