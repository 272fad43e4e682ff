pragma Singleton
import QtQuick

// Icons are characters of a font, so tinting one costs nothing. fonts/generate.py cuts the font
// down to the characters listed here; run it after changing them.
QtObject {
    id: icons

    readonly property FontLoader _loader: FontLoader {
        source: "qrc:/zarvo/fonts/ZarvoIcons.ttf"
    }
    // A font missing from the package is a fault of the files, told where the library's others are.
    readonly property LoggingCategory _log: LoggingCategory {
        name: "zarvo.support"
    }
    readonly property string family: _loader.name
    readonly property bool ready: _loader.status === FontLoader.Ready

    readonly property string home: "\ue9b2"
    readonly property string consoles: "\uea28"
    readonly property string search: "\uef7a"
    readonly property string account: "\uf0d3"
    readonly property string download: "\uf090"
    readonly property string trash: "\ue92e"
    readonly property string settings: "\ue8b8"
    readonly property string play: "\ue037"
    readonly property string close: "\ue5cd"
    readonly property string menu: "\ue5d2"
    readonly property string chevronRight: "\ue5cc"
    readonly property string chevronLeft: "\ue5cb"
    readonly property string warning: "\uf083"
    readonly property string cloudSave: "\uf15c"
    readonly property string localSave: "\ue161"
    readonly property string back: "\ue5c4"
    readonly property string refresh: "\ue5d5"
    readonly property string check: "\ue668"

    Component.onCompleted: {
        if (!icons.ready) {
            console.warn(icons._log, "Icons: qrc:/zarvo/fonts/ZarvoIcons.ttf did not load"
                         + " (FontLoader status " + icons._loader.status
                         + "); every icon will draw as a box");
        }
    }
}
