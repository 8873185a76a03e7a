import QtQuick
import Corvex.Views

// A button drawn as a link: crimson text, underlined while the pointer is over it.
PlainButton {
    id: button

    contentItem: TextLabel {
        text: button.text
        size: 11.5
        color: BrandTheme.crimson
        font.underline: button.hovered
    }
}
