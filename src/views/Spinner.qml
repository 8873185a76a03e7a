pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Corvex.Views

// The small indeterminate spinner: eight spokes fading round a circle. It turns only while it can be seen,
// so a hidden popover runs no animation.
T.BusyIndicator {
    id: control

    property color color: SystemStyle.primary

    implicitWidth: SystemStyle.spinnerSide
    implicitHeight: SystemStyle.spinnerSide
    running: visible && Window.visibility !== Window.Hidden

    contentItem: Item {
        Repeater {
            model: 8

            // A spoke, turned about the spinner's centre with the square it is drawn in.
            Item {
                required property int index

                width: control.width
                height: control.height
                rotation: -index * 45
                opacity: 1 - index * 0.1

                Rectangle {
                    x: (parent.width - width) / 2
                    y: 0
                    width: Math.max(SystemStyle.spinnerMinimumSpokeWidth, control.width / 9)
                    height: control.height * 0.28
                    radius: width / 2
                    color: control.color
                }
            }
        }

        RotationAnimator on rotation {
            running: control.running
            from: 0
            to: 360
            duration: SystemStyle.durationSpinnerTurn
            loops: Animation.Infinite
        }
    }
}
