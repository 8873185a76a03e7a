import QtQuick
import QtQuick.Templates as T
import Corvex.Views

// A preference switch: its label on the leading side, the switch, tinted crimson, on the trailing side;
// a click on the label flips it too, and so does a screen reader's toggle or press.
T.Switch {
    id: control

    implicitWidth: implicitContentWidth + implicitIndicatorWidth + spacing
    implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight)
    spacing: SystemStyle.spacingMedium
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    function flipAsAClickDoes() {
        if (visible && enabled) {
            toggle()
            toggled()
        }
    }
    Accessible.ignored: !visible
    Accessible.onToggleAction: flipAsAClickDoes()
    Accessible.onPressAction: flipAsAClickDoes()

    indicator: Rectangle {
        x: control.width - width
        y: (control.height - height) / 2
        implicitWidth: SystemStyle.switchWidth
        implicitHeight: SystemStyle.switchHeight
        radius: height / 2
        color: control.checked ? BrandTheme.crimson : SystemStyle.withOpacity(SystemStyle.primary, 0.2)
        opacity: control.enabled ? 1 : 0.5

        Behavior on color {
            ColorAnimation {
                duration: SystemStyle.durationHover
            }
        }

        Rectangle {
            width: parent.height - 2 * SystemStyle.switchKnobInset
            height: width
            radius: width / 2
            y: SystemStyle.switchKnobInset
            x: SystemStyle.switchKnobInset
               + control.visualPosition * (parent.width - width - 2 * SystemStyle.switchKnobInset)
            color: "white"
            border.width: SystemStyle.switchKnobBorder
            border.color: SystemStyle.withOpacity("black", 0.15)

            Behavior on x {
                enabled: !control.down
                NumberAnimation {
                    duration: SystemStyle.durationHover
                    easing.type: Easing.InOutQuad
                }
            }
        }

        FocusRing {
            visible: control.visualFocus
        }
    }

    contentItem: TextLabel {
        rightPadding: control.indicator.width + control.spacing
        text: control.text
        size: SystemStyle.textControl
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
