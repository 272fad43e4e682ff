import QtQuick
import Zarvo

// A message at the bottom of the window that goes by itself after a while, or at a click. A
// success is shown as one; anything else as a warning.
Rectangle {
    id: banner

    property alias text: message.text
    property bool success: false
    readonly property color accent: success ? Theme.success : Theme.warning

    // An empty text is a report with nothing to tell the player.
    function show(text: string) {
        showResult(text, false)
    }

    function showResult(text: string, succeeded: bool) {
        if (text === "")
            return
        message.text = text
        success = succeeded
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
    border.color: accent
    visible: false

    Row {
        id: row

        anchors.centerIn: parent
        spacing: Theme.spacing

        IconLabel {
            objectName: "bannerIcon"
            text: banner.success ? Icons.check : Icons.warning
            color: banner.accent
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
