import QtQuick
import QtQuick.Layouts
import Corvex.Views

// A button drawn as a symbol, centred on a plate of `side` (square, or round with a radius of half the
// side) when that is larger than the symbol, and the button's text beside it when it has one. A button
// without text is named by its `toolTipText`, which is also its accessible name. By default the plate
// shows while the pointer is over the button, and the symbol turns from the quieter label colour to the
// main one (or crimson, for a destructive action).
PlainButton {
    id: button

    property string symbolName
    property real symbolSize: SystemStyle.symbolRegular
    property bool isDestructive: false
    property color symbolColor: !hovered ? SystemStyle.secondary
                                         : isDestructive ? BrandTheme.crimson : SystemStyle.primary
    property real side: symbolSize
    property real plateRadius: 0
    property color plateColor: hovered ? SystemStyle.withOpacity(SystemStyle.primary, 0.08) : "transparent"
    property real labelSize: SystemStyle.textBody
    property int labelWeight: Font.Medium
    property color labelColor: symbolColor
    property real labelSpacing: SystemStyle.spacingXSmall
    readonly property bool hasPlate: side !== symbolSize

    contentItem: RowLayout {
        spacing: button.labelSpacing

        Item {
            visible: button.hasPlate
            implicitWidth: button.side
            implicitHeight: button.side

            Rectangle {
                anchors.fill: parent
                radius: button.plateRadius
                color: button.plateColor
            }
            Symbol {
                anchors.centerIn: parent
                name: button.symbolName
                size: button.symbolSize
                color: button.symbolColor
            }
        }
        // Without a plate the layout sizes the symbol, as the bare symbols of these buttons always were.
        Symbol {
            visible: !button.hasPlate
            name: button.symbolName
            size: button.symbolSize
            color: button.symbolColor
        }
        TextLabel {
            visible: text !== ""
            text: button.text
            size: button.labelSize
            weight: button.labelWeight
            color: button.labelColor
        }
    }
}
