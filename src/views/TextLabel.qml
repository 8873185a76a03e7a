import QtQuick
import Corvex.Views

// Text of the screens: a size in logical pixels, a weight, a label colour, and always plain text (messages
// from the network are shown as they are, never as markup). Screen readers read it while it is shown; a
// message that appears sets `isAlert`, so that it is announced.
Text {
    property real size: SystemStyle.textBody
    property int weight: Font.Normal
    property bool isAlert: false

    font.pointSize: SystemStyle.pointSize(size)
    font.weight: weight
    color: SystemStyle.primary
    textFormat: Text.PlainText

    Accessible.role: isAlert ? Accessible.AlertMessage : Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !visible || text === ""
}
