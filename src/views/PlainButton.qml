import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Templates as T

// A button drawn only as its label; the whole label is clickable. `toolTipText` is also its accessible
// name, which an icon-only button needs.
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
    ToolTip.text: toolTipText
    ToolTip.visible: toolTipText !== "" && hovered
    ToolTip.delay: 600

    background: FocusRing {
        visible: control.visualFocus
    }
}
