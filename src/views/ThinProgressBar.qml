import QtQuick
import QtQuick.Templates as T
import Corvex.Views

// A linear progress bar tinted crimson; the value is drawn within 0 to 1 whatever it is.
T.ProgressBar {
    id: control

    implicitWidth: SystemStyle.progressBarWidth
    implicitHeight: SystemStyle.progressBarHeight
    from: 0
    to: 1

    background: Rectangle {
        radius: height / 2
        color: SystemStyle.withOpacity(SystemStyle.primary, 0.1)
    }

    contentItem: Item {
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: BrandTheme.crimson
        }
    }
}
