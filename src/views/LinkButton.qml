import QtQuick
import Corvex.Views

// A button drawn as a link: crimson text, underlined while the pointer is over it. Squeezed by a longer
// translation, it wraps rather than push the screen wider.
PlainButton {
    id: button

    property int horizontalAlignment: Text.AlignLeft

    contentItem: TextLabel {
        text: button.text
        size: SystemStyle.textSmall
        color: BrandTheme.crimson
        font.underline: button.hovered
        wrapMode: Text.Wrap
        horizontalAlignment: button.horizontalAlignment
    }
}
