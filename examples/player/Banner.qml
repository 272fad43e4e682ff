import QtQuick
import Zarvo

// A message at the bottom of the window that goes by itself after a while, or at a click.
Rectangle {
    id: banner

    property alias text: message.text

    // An empty text is a report with nothing to tell the player.
    function show(text: string) {
        if (text === "")
            return
        message.text = text
        visible = true
        hideTimer.restart()
    }

    anchors.bottom: parent.bottom
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottomMargin: Theme.pageMargin
    width: Math.min(parent.width - 2 * Theme.pageMargin, row.implicitWidth + 2 * Theme.spacing)
    height: row.implicitHeight + Theme.spacing
    radius: Theme.radius
    color: Theme.surfaceRaised
    border.color: Theme.warning
    visible: false

    Row {
        id: row

        anchors.centerIn: parent
        spacing: Theme.spacing

        IconLabel {
            text: Icons.warning
            color: Theme.warning
        }
        Text {
            id: message

            width: Math.min(implicitWidth, banner.parent.width - 120)
            color: Theme.text
            wrapMode: Text.Wrap
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: banner.visible = false
    }

    Timer {
        id: hideTimer

        interval: 8000
        onTriggered: banner.visible = false
    }
}
