import QtQuick
import QtQuick.Window
import Corvex.Views

// A system symbol in one colour, as large as the text of `size` beside it: the icon set's glyphs fill
// about five sixths of their box, so the box is a little larger than the text.
Image {
    id: symbol

    property string name
    property real size: 12
    property color color: SystemStyle.primary

    readonly property real side: Math.round(size * 1.2)

    function channel(value) {
        return ("0" + Math.round(value * 255).toString(16)).slice(-2)
    }

    width: side
    height: side
    sourceSize.width: Math.ceil(side * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(side * Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    source: name === "" ? "" : "image://symbol/" + name + "/" + channel(color.r) + channel(color.g)
                               + channel(color.b) + channel(color.a)
    Accessible.ignored: true
}
