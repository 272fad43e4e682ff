pragma Singleton
import QtQuick

// Every colour and size of the module's components and of the host's pages. Nothing reads a
// control's palette: on Sailfish OS that can crash while a page is still being created.
QtObject {
    readonly property color background: "#12151a"
    readonly property color surface: "#1b1f26"
    readonly property color surfaceRaised: "#242932"
    readonly property color text: "#e8eaed"
    readonly property color textDim: "#9aa0aa"
    readonly property color focus: "#4a9eff"
    readonly property color focusGlow: "#334a9eff"
    readonly property color accent: "#4a9eff"
    readonly property color warning: "#d9a441"
    readonly property color success: "#3fb950"
    readonly property color danger: "#e05252"
    readonly property color downloaded: "#3fb950"

    readonly property int radius: 6
    readonly property int radiusPill: 999
    readonly property int spacing: 12
    readonly property int chromeMargin: 12
    readonly property int pageMargin: 16
    readonly property int touchTarget: 44
    readonly property int controlHeight: 40
    readonly property int actionHeight: 50
    readonly property int iconSizeSmall: 16
    readonly property int iconSize: 20
    readonly property int iconSizeLarge: 24
    readonly property int menuRow: 52
    readonly property int menuWidth: 460
    readonly property int navBarHeight: 76
    readonly property int pageTransitionMs: 400

    readonly property int coverHeight: 260
    readonly property int coverCellWidth: Math.round(coverHeight * 3 / 4)
    readonly property int coverRingInset: 4
    readonly property int coverArtInset: 2
    readonly property int coverInset: coverRingInset + coverArtInset
    readonly property int coverCaption: 41
    readonly property int coverCellHeight: coverCellHeightFor(coverCellWidth)
    readonly property int platformCellWidth: 140
    readonly property int platformCaption: 45

    // Only the art scales, so a stretched grid cell and a fixed shelf cell keep one shape.
    function coverCellHeightFor(cellW: real): int {
        return Math.round((cellW - 2 * coverInset) * 4 / 3 + 2 * coverInset + coverCaption);
    }

    function platformCellHeightFor(cellW: real): int {
        return Math.round(cellW + platformCaption);
    }
}
