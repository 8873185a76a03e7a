pragma Singleton
import QtQuick

// The desktop's label colours and text sizes, so that the screens follow a light or a dark palette.
QtObject {
    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property color background: palette.window
    // The two levels of labels: main text, and the quieter text beside it.
    readonly property color primary: palette.windowText
    readonly property color secondary: withOpacity(primary, 0.55)
    readonly property color separator: withOpacity(primary, 0.12)

    function withOpacity(color, opacity) {
        return Qt.rgba(color.r, color.g, color.b, color.a * opacity)
    }

    // Sizes are given in logical pixels at the desktop's standard 96 dpi; as points they also follow a
    // font DPI the user has chosen.
    function pointSize(pixels) {
        return pixels * 0.75
    }
}
