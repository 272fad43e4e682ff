import QtQuick
import Zarvo

// One icon: set `text` to a property of Icons. `font.pixelSize` is the icon's box.
Text {
    font.family: Icons.family
    font.pixelSize: Theme.iconSize
    color: Theme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
