pragma Singleton
import QtQuick

// The desktop's label colours, and every size, spacing and duration of the screens, named once, so that
// the screens follow a light or a dark palette and share one set of measures.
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

    // ---- Text sizes, smallest first ----
    readonly property real textBadge: 9.5
    readonly property real textCaption: 10.5
    readonly property real textFootnote: 11
    readonly property real textSmall: 11.5
    readonly property real textCallout: 12
    readonly property real textControl: 12.5
    readonly property real textBody: 13
    readonly property real textTitle: 13.5
    readonly property real textHeadline: 14
    readonly property real textCode: 18

    // ---- Symbol sizes (the side of the square a symbol is drawn in), smallest first ----
    readonly property real symbolMini: 9.5
    readonly property real symbolClose: 10
    readonly property real symbolCompact: 10.5
    readonly property real symbolDismiss: 11
    readonly property real symbolRegular: 12
    readonly property real symbolLabel: 12.5
    readonly property real symbolAlert: 13
    readonly property real symbolOnPlate: 13.5
    readonly property real symbolCancel: 14
    readonly property real symbolToolbar: 15
    readonly property real symbolEmptyState: 20
    readonly property real symbolDrop: 28

    // ---- Spacing between items, smallest first ----
    readonly property real spacingHairline: 1
    readonly property real spacingTiny: 3
    readonly property real spacingXSmall: 4
    readonly property real spacingSmall: 6
    readonly property real spacingMedium: 8
    readonly property real spacingRegular: 10
    readonly property real spacingLarge: 12
    readonly property real spacingXLarge: 14

    // ---- Margins ----
    // Between a screen's edge and its content.
    readonly property real marginScreen: 16
    // Beside a centred paragraph.
    readonly property real marginParagraph: 20
    // Above and below the empty list's hint.
    readonly property real marginEmptyState: 24
    // Above the list's header, which sits closer to its rows.
    readonly property real marginListHeader: 9
    // Around the spinner of a screen or list that is loading.
    readonly property real marginLoadingScreen: 72
    readonly property real marginLoadingList: 56

    // ---- Radii ----
    readonly property real radiusFocusRing: 5
    readonly property real radiusButton: 6
    readonly property real radiusBadge: 7
    readonly property real radiusCard: 8
    readonly property real radiusOverlay: 10

    // ---- Lines ----
    // Dividers and the drop outline's inset.
    readonly property real hairline: 1
    readonly property real focusRingWidth: 2
    readonly property real dropOutlineWidth: 2
    readonly property real switchKnobBorder: 0.5

    // ---- Controls ----
    readonly property real popoverWidth: 320
    readonly property real rowHeight: 56
    readonly property real rowButtonSide: 24
    readonly property real rowAccessorySide: 26
    readonly property real confirmationButtonSide: 20
    readonly property real toolbarButtonSide: 28
    readonly property real brandBadgeSide: 30
    readonly property real spinnerSide: 16
    // The spinner in the upload's title line, drawn smaller in a box of this side.
    readonly property real inlineSpinnerSide: 14
    readonly property real spinnerMinimumSpokeWidth: 1.5
    readonly property real progressBarWidth: 120
    readonly property real progressBarHeight: 4
    readonly property real switchWidth: 30
    readonly property real switchHeight: 17
    // The knob's distance from the track's edge.
    readonly property real switchKnobInset: 2
    readonly property real prominentButtonMinimumHeight: 20
    readonly property real settingPickerWidth: 112
    readonly property real qrCodeSide: 200
    readonly property real failureMessageWidth: 200
    readonly property real scrollBarWidth: 10
    // As wide as the back button is meant to be, so that a screen's title stays near the centre.
    readonly property real backButtonWidth: 48
    // The paddings of a capsule and of the expired badge around their text.
    readonly property real capsulePaddingX: 7
    readonly property real capsulePaddingY: 2
    readonly property real badgePaddingX: 5
    readonly property real badgePaddingY: 1

    // ---- Durations, in milliseconds ----
    readonly property int durationHover: 120
    readonly property int durationOverlay: 150
    readonly property int durationBadge: 200
    readonly property int durationToolTipDelay: 600
    readonly property int durationSpinnerTurn: 1000
}
