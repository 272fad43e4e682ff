pragma ComponentBehavior: Bound
import QtQuick
import Zarvo

// The emulator each system uses (← → change it, Return downloads it), installing a core or a
// BIOS file from the device, and the space the downloaded games take. Escape goes back.
FocusScope {
    id: page

    required property CoreResolver resolver
    required property CoreDownloader downloader
    required property LocalInstaller installer
    required property RomCache cache
    required property LocalLibrary library
    property bool browsing: false

    signal backRequested
    signal notice(string text)

    function sizeText(bytes: real): string {
        return bytes >= 1073741824 ? qsTr("%1 GiB").arg((bytes / 1073741824).toFixed(1))
                                   : qsTr("%1 MiB").arg((bytes / 1048576).toFixed(1))
    }

    // Rows before the systems: install from a file, free the cache, back.
    // qmllint disable type
    readonly property var tools: [
        { key: "install", label: qsTr("Install a core or BIOS file from this device…"),
          detail: installer.busy ? qsTr("installing…") : "" },
        { key: "evict", label: qsTr("Remove every downloaded game"),
          detail: qsTr("%1 of %2 used").arg(sizeText(cache.usedBytes)).arg(sizeText(cache.maxBytes)) },
        { key: "back", label: qsTr("Back to the library"), detail: "" }
    ]
    // qmllint enable type

    function activate(row: var) {
        if (row.key === "install") {
            browsing = true
            files.path = ""
            browser.currentIndex = 0
            browser.forceActiveFocus()
        } else if (row.key === "evict") {
            cache.evictAll()
            library.rescan()
        } else if (row.key === "back") {
            backRequested()
        } else if (!downloader.isCoreDownloaded(row.selectedCore)) {
            downloader.downloadCore(row.selectedCore)
        }
    }

    function stepCore(row: var, direction: int) {
        const candidates = row.candidates
        if (!row.slug || candidates.length < 2)
            return
        const at = list.currentIndex
        const next = candidates[(candidates.indexOf(row.selectedCore) + direction + candidates.length)
                                % candidates.length]
        resolver.setOverride(row.slug, next)
        list.currentIndex = at
    }

    onVisibleChanged: {
        if (visible) {
            browsing = false
            list.forceActiveFocus()
        }
    }

    FileBrowserModel {
        id: files

        onFailed: (path, reason) => page.notice(qsTr("%1 cannot be opened: %2").arg(path).arg(reason))
    }

    Text {
        id: heading

        x: Theme.pageMargin
        y: Theme.pageMargin
        text: page.browsing ? (files.atRootList ? qsTr("Choose a file") : files.path)
                            : qsTr("Emulators and storage")
        color: Theme.text
        font.pixelSize: 22
        font.bold: true
    }

    Text {
        anchors.top: heading.bottom
        x: Theme.pageMargin
        color: Theme.textDim
        text: page.browsing ? qsTr("↑ ↓ choose · Enter open or install · Esc up")
            : page.downloader.downloading
              ? qsTr("Downloading %1: %2%").arg(page.downloader.currentDownload)
                                          .arg(Math.round(page.downloader.downloadProgress * 100))
              : qsTr("↑ ↓ choose · ← → change emulator · Enter download or select · Esc back")
    }

    component SettingRow: Rectangle {
        id: entry

        required property int index
        property string label
        property string detail
        property color detailColor: Theme.textDim
        readonly property bool selected: ListView.isCurrentItem && ListView.view.activeFocus
        signal clicked

        width: ListView.view.width
        height: Theme.controlHeight + 4
        radius: Theme.radius
        color: selected ? Theme.surfaceRaised : "transparent"
        border.color: selected ? Theme.focus : "transparent"

        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: Theme.spacing
            width: parent.width * 0.55
            text: entry.label
            color: Theme.text
            elide: Text.ElideMiddle
            font.pixelSize: 16
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacing
            text: entry.detail
            color: entry.detailColor
        }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                entry.ListView.view.currentIndex = entry.index
                entry.clicked()
            }
        }
    }

    ListView {
        id: list

        anchors.fill: parent
        anchors.margins: Theme.pageMargin
        anchors.topMargin: 90
        visible: !page.browsing
        clip: true
        focus: true
        highlightMoveDuration: 0
        model: page.tools.concat(page.resolver.mappings)
        Keys.onEscapePressed: page.backRequested()
        Keys.onReturnPressed: page.activate(model[currentIndex])
        Keys.onLeftPressed: page.stepCore(model[currentIndex], -1)
        Keys.onRightPressed: page.stepCore(model[currentIndex], 1)

        delegate: SettingRow {
            required property var modelData
            readonly property bool isSystem: modelData.slug !== undefined
            readonly property bool installed: isSystem
                                              && (page.downloader.downloadedCores,
                                                  page.downloader.isCoreDownloaded(modelData.selectedCore))

            label: isSystem ? modelData.displayName : modelData.label
            detail: !isSystem ? modelData.detail
                : (modelData.candidates.length > 1 ? "← " + modelData.selectedCore + " →"
                                                   : modelData.selectedCore)
                  + (installed ? qsTr("  · installed") : qsTr("  · not installed"))
            detailColor: isSystem && installed ? Theme.downloaded : Theme.textDim
            onClicked: page.activate(modelData)
        }
    }

    ListView {
        id: browser

        anchors.fill: list
        visible: page.browsing
        clip: true
        highlightMoveDuration: 0
        model: files.atRootList ? files.roots : files
        Keys.onEscapePressed: {
            if (files.atRootList) {
                page.browsing = false
                list.forceActiveFocus()
            } else {
                files.up()
                currentIndex = 0
            }
        }
        Keys.onReturnPressed: currentItem?.clicked()

        delegate: SettingRow {
            required property var model
            readonly property bool isDir: files.atRootList || model.isDir

            label: files.atRootList ? model.modelData.label : model.name
            detail: files.atRootList ? model.modelData.path : isDir ? qsTr("folder")
                                                                    : page.sizeText(model.size)
            onClicked: {
                if (files.atRootList) {
                    files.setRoot(index)
                } else if (isDir) {
                    files.enter(index)
                } else {
                    page.installer.install(model.path)
                    page.browsing = false
                    list.forceActiveFocus()
                    return
                }
                browser.currentIndex = 0
            }
        }
    }
}
