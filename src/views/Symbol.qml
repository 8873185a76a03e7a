import QtQuick
import QtQuick.Window
import Corvex.Views

// A system symbol in one colour, in a square as large as the text of `size` it stands for.
Image {
    id: symbol

    property string name
    property real size: SystemStyle.symbolRegular
    property color color: SystemStyle.primary

    readonly property real side: Math.round(size)

    function channel(value) {
        return ("0" + Math.round(value * 255).toString(16)).slice(-2)
    }

    width: side
    height: side
    sourceSize.width: Math.ceil(side * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(side * Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    // Qt Quick keeps images nobody shows for a while and wakes every 30 s to drop them: after the popover's
    // release that would wake the idle tray for minutes. A symbol is cheap to draw again.
    cache: false
    source: name === "" ? "" : "image://symbol/" + name + "/" + channel(color.r) + channel(color.g)
                               + channel(color.b) + channel(color.a)
    Accessible.ignored: true
}
