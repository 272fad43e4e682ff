pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zarvo

// The library: shelves, platforms and collections down the side, the chosen one's covers in a
// grid, and search, settings and the user along the top. Arrows move between the three, Return
// picks, and a pad does the same through the window's MenuNavigator.
FocusScope {
    id: page

    required property PlatformListModel platforms
    required property CollectionListModel collections
    required property RomListModel games
    required property RomShelfModel continuePlaying
    required property RomShelfModel recentlyAdded
    required property CurrentUser user
    required property ServerReachability reachability
    // The side's rows: the two shelves, every platform (the first is "All"), every collection.
    property var sources: []
    // qmllint disable type
    property var current: ({ kind: "platform", id: platforms.allPlatformsId })
    // qmllint enable type
    property bool rebuilding: false
    readonly property var shown: search.text !== "" || current.kind === "platform"
                                 || current.kind === "collection"
                                 ? games : current.kind === "continue" ? continuePlaying : recentlyAdded
    readonly property string errorText: shown.errorString || platforms.errorString
                                        || collections.errorString

    signal gameChosen(var romId, string name, string platformSlug, bool downloaded)
    signal settingsRequested
    signal signOutRequested

    function rebuildSources() {
        const rows = [{ kind: "continue", label: qsTr("Continue playing") },
                      { kind: "recent", label: qsTr("Recently added") }]
        for (let i = 0; i < platforms.count; ++i)
            rows.push({ kind: "platform", label: platforms.nameAt(i), id: platforms.platformIdAt(i) })
        for (let j = 0; j < collections.count; ++j) {
            const collection = collections.get(j)
            rows.push({ kind: "collection", label: collection.name, id: collection.collectionId })
        }
        // The chosen row stays chosen while the lists fill in around it.
        const at = rows.findIndex(row => row.kind === current.kind && row.id === current.id)
        rebuilding = true
        sources = rows
        side.currentIndex = at
        rebuilding = false
    }

    function choose(source: var) {
        current = source
        if (source.kind === "platform") {
            games.collectionId = -1
            games.platformId = source.id
        } else if (source.kind === "collection") {
            games.platformId = platforms.allPlatformsId
            games.collectionId = source.id
        }
    }

    Component.onCompleted: rebuildSources()

    Connections {
        target: page.platforms
        function onCountChanged() { page.rebuildSources() }
    }
    Connections {
        target: page.collections
        function onCountChanged() { page.rebuildSources() }
    }

    Rectangle {
        id: top

        width: parent.width
        height: Theme.navBarHeight
        color: Theme.surface

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: Theme.pageMargin
            spacing: Theme.spacing

            TextField {
                id: search

                width: 360
                placeholderText: qsTr("Search games")
                onTextChanged: page.games.searchTerm = text
                // Arrows move the cursor first, and leave the field at its ends.
                KeyNavigation.priority: KeyNavigation.AfterItem
                KeyNavigation.down: grid
                KeyNavigation.right: settings
                Keys.onReturnPressed: grid.forceActiveFocus()
                Keys.onEscapePressed: grid.forceActiveFocus()
            }
            Button {
                id: settings

                text: qsTr("Settings")
                icon.name: "settings"
                onClicked: page.settingsRequested()
                KeyNavigation.left: search
                KeyNavigation.right: signOut
                KeyNavigation.down: grid
                Keys.onReturnPressed: clicked()
            }
            Button {
                id: signOut

                text: qsTr("Sign out")
                onClicked: page.signOutRequested()
                KeyNavigation.left: settings
                KeyNavigation.down: grid
                Keys.onReturnPressed: clicked()
            }
        }

        Text {
            anchors.right: parent.right
            anchors.rightMargin: Theme.pageMargin
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - 620)
            elide: Text.ElideRight
            color: page.errorText !== "" ? Theme.danger
                 : page.reachability.online ? Theme.textDim : Theme.warning
            text: page.errorText !== "" ? page.errorText
                : !page.reachability.online && page.reachability.checked
                  ? qsTr("Offline — showing the games on this device")
                  : page.user.known ? qsTr("Signed in as %1").arg(page.user.username) : ""
        }
    }

    ListView {
        id: side

        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        anchors.margins: Theme.pageMargin
        x: Theme.pageMargin
        width: 240
        clip: true
        model: page.sources
        focus: true
        highlightMoveDuration: 0
        onCurrentIndexChanged: {
            if (!page.rebuilding && currentIndex >= 0 && currentIndex < page.sources.length)
                page.choose(page.sources[currentIndex])
        }
        KeyNavigation.right: grid
        Keys.onReturnPressed: grid.forceActiveFocus()
        Keys.onUpPressed: event => {
            if (currentIndex === 0)
                search.forceActiveFocus()
            else
                event.accepted = false
        }

        delegate: Rectangle {
            id: source

            required property int index
            required property var modelData
            readonly property bool selected: ListView.isCurrentItem

            width: ListView.view.width
            height: Theme.controlHeight
            radius: Theme.radius
            color: selected ? Theme.surfaceRaised : "transparent"
            border.color: selected && side.activeFocus ? Theme.focus : "transparent"

            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: Theme.spacing
                width: parent.width - 2 * Theme.spacing
                elide: Text.ElideRight
                text: source.modelData.label
                color: source.selected ? Theme.text : Theme.textDim
                font.pixelSize: 16
                font.bold: source.index < 2
            }
            MouseArea {
                anchors.fill: parent
                onClicked: side.currentIndex = source.index
            }
        }
    }

    GridView {
        id: grid

        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        anchors.left: side.right
        anchors.right: parent.right
        anchors.margins: Theme.pageMargin
        clip: true
        cellWidth: 200
        cellHeight: 290
        model: page.shown
        highlightMoveDuration: 0
        keyNavigationWraps: false
        onAtYEndChanged: {
            if (atYEnd && page.shown === page.games && page.games.canLoadMore)
                page.games.requestMore()
        }
        Keys.onLeftPressed: event => {
            if (currentIndex % Math.max(1, Math.floor(width / cellWidth)) === 0)
                side.forceActiveFocus()
            else
                event.accepted = false
        }
        Keys.onUpPressed: event => {
            if (currentIndex < Math.floor(width / cellWidth))
                search.forceActiveFocus()
            else
                event.accepted = false
        }
        Keys.onEscapePressed: side.forceActiveFocus()
        Keys.onReturnPressed: currentItem?.choose()

        delegate: Item {
            id: tile

            required property int index
            required property var romId
            required property string name
            required property string platformName
            required property string platformSlug
            required property string coverFile
            required property bool downloaded
            readonly property bool selected: GridView.isCurrentItem && grid.activeFocus

            function choose() {
                page.gameChosen(romId, name, platformSlug, downloaded)
            }

            width: grid.cellWidth
            height: grid.cellHeight

            Rectangle {
                id: cover

                x: 8
                width: parent.width - 16
                height: width * 4 / 3
                radius: Theme.radius
                color: Theme.surfaceRaised
                border.width: tile.selected ? 3 : 0
                border.color: Theme.focus
                clip: true

                Image {
                    anchors.fill: parent
                    anchors.margins: tile.selected ? 3 : 0
                    source: tile.coverFile !== "" ? "file:" + tile.coverFile : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                Column {
                    visible: tile.coverFile === ""
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.spacing
                    spacing: Theme.spacing

                    IconLabel {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: Icons.consoles
                        color: Theme.accent
                        font.pixelSize: 48
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: tile.name
                        color: Theme.text
                        font.pixelSize: 18
                        font.bold: true
                        wrapMode: Text.Wrap
                    }
                }
                IconLabel {
                    visible: tile.downloaded
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: Theme.spacing
                    text: Icons.check
                    color: Theme.downloaded
                }
            }
            Text {
                anchors.top: cover.bottom
                anchors.topMargin: 6
                x: 8
                width: cover.width
                text: tile.name
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                anchors.top: cover.bottom
                anchors.topMargin: 26
                x: 8
                width: cover.width
                text: tile.platformName
                color: Theme.textDim
                elide: Text.ElideRight
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    grid.currentIndex = tile.index
                    grid.forceActiveFocus()
                    tile.choose()
                }
            }
        }

        Text {
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.pageMargin
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: grid.count === 0 && !page.shown.loading
            text: page.errorText !== "" ? page.errorText
                : search.text !== "" ? qsTr("No game matches “%1”.").arg(search.text)
                : qsTr("No games here yet.")
            color: page.errorText !== "" ? Theme.danger : Theme.textDim
            font.pixelSize: 18
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: page.shown.loading && grid.count === 0
        }
    }
}
