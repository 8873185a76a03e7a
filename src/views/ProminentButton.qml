import QtQuick
import QtQuick.Layouts
import Corvex.Views

// The filled button of a screen's main action, tinted crimson. `busy` puts a spinner before the title, and
// `symbolName` a symbol.
PlainButton {
    id: control

    property real fontSize: 13
    property int fontWeight: Font.DemiBold
    property string symbolName
    property bool busy: false

    horizontalPadding: 10
    verticalPadding: 4
    opacity: enabled ? 1 : 0.45

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        RowLayout {
            id: label
            anchors.centerIn: parent
            spacing: 4

            Spinner {
                visible: control.busy
                Layout.rightMargin: 4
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

    background: Rectangle {
        implicitHeight: 20
        radius: 6
        color: control.down || control.hovered ? BrandTheme.crimsonHover : BrandTheme.crimson

        FocusRing {
            visible: control.visualFocus
        }
    }
}
