pragma ComponentBehavior: Bound
import QtQuick
import Zarvo

// What can be done with one game: play it, keep it on the device or take it off, and choose the
// emulator for its platform. ↑ ↓ choose, ← → change the emulator, Return picks, Escape closes.
Rectangle {
    id: box

    required property LaunchCoordinator coordinator
    required property RomCache cache
    property var romId: -1
    property string name
    property string platformSlug
    property bool downloaded: false
    property var cores: []
    property string core

    signal playRequested(var romId)
    signal downloadRequested(var romId)
    signal removeRequested(var romId)
    signal closed

    function openFor(id: var, title: string, slug: string, onDevice: bool) {
        romId = id
        name = title
        platformSlug = slug
        downloaded = onDevice || cache.contains(id)
        cores = coordinator.coreChoicesForRom(id, slug)
        core = coordinator.coreForRom(id, slug).coreName ?? ""
        rows.currentIndex = 0
        visible = true
        rows.forceActiveFocus()
    }

    function close() {
        visible = false
        closed()
    }

    function stepCore(direction: int) {
        if (cores.length < 2)
            return
        const next = cores[(cores.indexOf(core) + direction + cores.length) % cores.length]
        const at = rows.currentIndex
        if (coordinator.setCoreForRom(romId, platformSlug, next))
            core = next
        rows.currentIndex = at
    }

    readonly property var entries: [
        { key: "play", icon: Icons.play, label: qsTr("Play") },
        downloaded ? { key: "remove", icon: Icons.trash, label: qsTr("Remove from this device") }
                   : { key: "download", icon: Icons.download, label: qsTr("Download to this device") },
        { key: "core", icon: Icons.settings, label: qsTr("Emulator"),
          detail: cores.length > 1 ? "← " + core + " →" : core },
        { key: "close", icon: Icons.close, label: qsTr("Close") }
    ]

    function activate(key: string) {
        if (key === "core") {
            stepCore(1)
            return
        }
        const id = romId
        close()
        if (key === "play")
            playRequested(id)
        else if (key === "download")
            downloadRequested(id)
        else if (key === "remove")
            removeRequested(id)
    }

    visible: false
    width: Theme.menuWidth
    height: column.implicitHeight + 2 * Theme.pageMargin
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.surfaceRaised
    z: 1

    MouseArea {
        // Clicks beside the rows stay in the box.
        anchors.fill: parent
    }

    Column {
        id: column

        anchors.fill: parent
        anchors.margins: Theme.pageMargin
        spacing: Theme.spacing

        Text {
            width: parent.width
            text: box.name
            color: Theme.text
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideRight
        }

        ListView {
            id: rows

            width: parent.width
            height: contentHeight
            interactive: false
            keyNavigationEnabled: true
            model: box.entries
            Keys.onLeftPressed: if (box.entries[currentIndex].key === "core") box.stepCore(-1)
            Keys.onRightPressed: if (box.entries[currentIndex].key === "core") box.stepCore(1)
            Keys.onReturnPressed: box.activate(box.entries[currentIndex].key)
            Keys.onEnterPressed: box.activate(box.entries[currentIndex].key)
            Keys.onEscapePressed: box.close()

            delegate: Rectangle {
                id: entry

                required property int index
                required property var modelData
                readonly property string key: modelData.key
                readonly property bool selected: ListView.isCurrentItem

                width: ListView.view.width
                height: Theme.menuRow
                radius: Theme.radius
                color: selected ? Theme.surfaceRaised : "transparent"
                border.color: selected ? Theme.focus : "transparent"

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: Theme.spacing
                    spacing: Theme.spacing

                    IconLabel {
                        width: Theme.iconSizeLarge
                        text: entry.modelData.icon
                        color: entry.selected ? Theme.focus : Theme.textDim
                    }
                    Text {
                        text: entry.modelData.label
                        color: Theme.text
                        font.pixelSize: 16
                    }
                }
                Text {
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.detail ?? ""
                    color: Theme.textDim
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        rows.currentIndex = entry.index
                        box.activate(entry.key)
                    }
                }
            }
        }

        Text {
            text: qsTr("↑ ↓ choose · Enter select · Esc close")
            color: Theme.textDim
        }
    }
}
