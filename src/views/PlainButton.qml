import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Templates as T
import Corvex.Views

// A button drawn only as its label; the whole label is clickable. `toolTipText` is also its accessible
// name, which an icon-only button needs. A screen reader's press is a click; a button out of sight is not
// in the accessible tree, never keeps the keyboard focus and never acts.
T.AbstractButton {
    id: control

    property string toolTipText

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: !enabled ? 0.5 : down ? 0.7 : 1

    Accessible.name: toolTipText !== "" ? toolTipText : text
    Accessible.ignored: !visible
    Accessible.onPressAction: {
        if (visible && enabled)
            clicked()
    }
    // Qt Quick leaves the focus on an item that hides; a key would then act on a button nobody sees.
    onVisibleChanged: {
        if (!visible && activeFocus)
            focus = false
    }
    ToolTip.text: toolTipText
    ToolTip.visible: toolTipText !== "" && hovered
    ToolTip.delay: SystemStyle.durationToolTipDelay

    background: FocusRing {
        visible: control.visualFocus
    }
}
