import QtQuick
import Corvex.Views

// Text of the screens: a size in logical pixels, a weight, a label colour, and always plain text (messages
// from the network are shown as they are, never as markup).
Text {
    property real size: 13
    property int weight: Font.Normal

    font.pointSize: SystemStyle.pointSize(size)
    font.weight: weight
    color: SystemStyle.primary
    textFormat: Text.PlainText
}
