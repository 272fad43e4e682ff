pragma ComponentBehavior: Bound
import QtQuick
import Zarvo

// The in-game menu: resume, the six state slots, the core's options, the display settings
// (while the path shows any), the controls, reset and quit. Keys move through its rows; the pad reaches it as keys too, through the player's
// MenuNavigator, which stays off while the controls page captures a binding.
Rectangle {
    id: menu

    required property GameView game
    property int current: 0
    property bool showOptions: false
    property bool showControls: false
    property bool showDisplay: false
    // The display settings this game's picture path honours, each cycling through its values.
    readonly property var displaySettings: {
        const list = []
        if (game.videoScalingSupported) {
            list.push({ key: "scalingMode", label: qsTr("Scaling"),
                        values: [qsTr("Stretch"), qsTr("Keep aspect"), qsTr("Integer")] })
            list.push({ key: "filterMode", label: qsTr("Filter"),
                        values: [qsTr("Smooth"), qsTr("Sharp")] })
        }
        if (game.hdrSupported)
            list.push({ key: "hdrMode", label: qsTr("HDR"),
                        values: [qsTr("Auto"), qsTr("Off"), qsTr("HDR10"), qsTr("scRGB")] })
        return list
    }
    // After the state slots: options, display, controls, reset, quit.
    readonly property var tailActions: displaySettings.length > 0 ? [2, 6, 3, 4, 5] : [2, 3, 4, 5]
    readonly property var panel: controls.item
    readonly property bool wantsMenuNavigation: !showControls || !panel || panel.wantsMenuNavigation
    readonly property int slots: game.saveStatesSupported ? game.saveStates.slotCount : 0

    signal resumeRequested
    signal quitRequested

    function open() {
        current = 0
        showOptions = false
        showControls = false
        showDisplay = false
        visible = true
        forceActiveFocus()
    }

    function close() {
        visible = false
    }

    // Values of GameView's menu actions: up, down, left, right, accept, cancel.
    function handleAction(action: int) {
        if (showControls) {
            if (action === 0 || action === 1)
                panel?.moveSelection(action === 1 ? 1 : -1)
            else if (action === 2 || action === 3)
                panel?.adjust(action === 3 ? 1 : -1)
            else if (action === 4)
                panel?.activate()
            else if (action === 5) {
                showControls = false
                menu.forceActiveFocus()
            }
            return
        }
        const list = showOptions ? options : showDisplay ? display : rows
        if (action === 0)
            list.currentIndex = Math.max(0, list.currentIndex - 1)
        else if (action === 1)
            list.currentIndex = Math.min(list.count - 1, list.currentIndex + 1)
        else if (action === 2 || action === 3)
            list.currentItem?.step(action === 3 ? 1 : -1)
        else if (action === 4)
            list.currentItem?.activate()
        else if (action === 5 && (showOptions || showDisplay)) {
            showOptions = false
            showDisplay = false
        } else if (action === 5)
            resumeRequested()
    }

    visible: false
    width: Theme.menuWidth
    height: column.implicitHeight + 2 * Theme.pageMargin
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.surfaceRaised
    z: 1

    Keys.onUpPressed: handleAction(0)
    Keys.onDownPressed: handleAction(1)
    Keys.onLeftPressed: handleAction(2)
    Keys.onRightPressed: handleAction(3)
    Keys.onReturnPressed: handleAction(4)
    Keys.onEnterPressed: handleAction(4)
    Keys.onEscapePressed: handleAction(5)

    component MenuRow: Rectangle {
        id: entry

        required property int index
        property string icon
        property string label
        property string detail
        property bool selected: ListView.isCurrentItem
        signal activated
        signal stepped(int direction)

        function activate() {
            activated()
        }
        function step(direction: int) {
            stepped(direction)
        }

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
                text: entry.icon
                color: entry.selected ? Theme.focus : Theme.textDim
            }
            Text {
                text: entry.label
                color: Theme.text
                font.pixelSize: 16
            }
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacing
            anchors.verticalCenter: parent.verticalCenter
            text: entry.detail
            color: Theme.textDim
        }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                entry.ListView.view.currentIndex = entry.index
                entry.activate()
            }
        }
    }

    Column {
        id: column

        anchors.fill: parent
        anchors.margins: Theme.pageMargin
        spacing: Theme.spacing

        Text {
            text: menu.showControls ? qsTr("Controls")
                : menu.showOptions ? qsTr("Core options")
                : menu.showDisplay ? qsTr("Display") : (menu.game.coreName || qsTr("Paused"))
            color: Theme.text
            font.pixelSize: 20
            font.bold: true
        }

        ListView {
            id: rows

            visible: !menu.showOptions && !menu.showControls && !menu.showDisplay
            width: parent.width
            // A window too short for every row scrolls the list to the chosen one.
            height: Math.min(contentHeight, (menu.parent?.height ?? 640) - 190)
            clip: true
            interactive: false
            currentIndex: menu.current
            model: 1 + menu.slots + menu.tailActions.length
            delegate: MenuRow {
                readonly property int slot: index
                readonly property var slotState: action === 1 ? menu.game.saveStates.states[slot - 1]
                                                          : null
                // 0 resume, 1 a state slot, 2 options, 3 controls, 4 reset, 5 quit, 6 display;
                // -1 for a row whose slot went with the game, in the moment before it goes too.
                readonly property int action: index === 0 ? 0 : index <= menu.slots
                                                                ? 1 : menu.tailActions[index - menu.slots - 1] ?? -1

                icon: [Icons.play, Icons.localSave, Icons.settings, Icons.consoles, Icons.refresh,
                       Icons.close, Icons.settings][action] ?? ""
                label: [qsTr("Resume"), qsTr("State slot %1").arg(slot), qsTr("Core options"),
                        qsTr("Controls"), qsTr("Reset"), qsTr("Quit"), qsTr("Display")][action] ?? ""
                detail: action === 1 ? (slotState && slotState.used
                                        ? qsTr("← load · save →  %1").arg(
                                              Qt.formatDateTime(slotState.modified, "d MMM hh:mm"))
                                        : qsTr("empty · save →"))
                        : ""
                onActivated: {
                    if (action === 0)
                        menu.resumeRequested()
                    else if (action === 1)
                        slotState && slotState.used ? menu.game.loadStateFromSlot(slot)
                                            : menu.game.saveStateToSlot(slot)
                    else if (action === 2)
                        menu.showOptions = true
                    else if (action === 6)
                        menu.showDisplay = true
                    else if (action === 3) {
                        menu.showControls = true
                    } else if (action === 4) {
                        menu.game.reset()
                        menu.resumeRequested()
                    } else
                        menu.quitRequested()
                }
                onStepped: direction => {
                    if (action !== 1)
                        return
                    if (direction > 0)
                        menu.game.saveStateToSlot(slot)
                    else if (slotState && slotState.used)
                        menu.game.loadStateFromSlot(slot)
                }
            }
        }

        ListView {
            id: options

            visible: menu.showOptions
            width: parent.width
            height: Math.min(contentHeight, 8 * Theme.menuRow)
            clip: true
            model: menu.game.coreOptions
            delegate: MenuRow {
                required property string optionKey
                required property string optionLabel
                required property var optionValues
                required property string optionCurrent

                icon: Icons.settings
                label: optionLabel
                detail: optionCurrent
                onActivated: step(1)
                onStepped: direction => {
                    const values = optionValues
                    const at = values.indexOf(optionCurrent)
                    const next = values[(at + direction + values.length) % values.length]
                    menu.game.coreOptions.setValue(optionKey, next)
                }
            }
        }

        ListView {
            id: display

            visible: menu.showDisplay
            width: parent.width
            height: contentHeight
            interactive: false
            model: menu.displaySettings
            delegate: MenuRow {
                required property var modelData
                readonly property int value: menu.game[modelData.key]

                icon: Icons.settings
                label: modelData.label
                detail: modelData.values[value] ?? ""
                onActivated: step(1)
                onStepped: direction => {
                    const count = modelData.values.length
                    menu.game[modelData.key] = (value + direction + count) % count
                }
            }
        }

        // Made only while shown: the panel takes the keyboard focus when it is created, which
        // must not leave the game without its keys.
        Loader {
            id: controls

            active: menu.showControls
            width: parent.width
            height: active ? 540 : 0
            sourceComponent: InputConfigPanel {
                gameView: menu.game
            }
        }

        Text {
            text: menu.showControls ? qsTr("↑ ↓ ← → choose · Enter rebind · Esc back")
                : menu.showOptions || menu.showDisplay ? qsTr("← → change · Esc back") : qsTr("↑ ↓ choose · Enter select · Esc resume")
            color: Theme.textDim
        }
    }
}
