pragma ComponentBehavior: Bound
import QtQuick
import Zarvo

// The input configuration screen: a port selector, the controller on the port, the diagram, the
// selected input's bindings with Clear, a guided setup and a reset, and the capture prompt. The
// host forwards its menu's pad navigation to moveSelection, adjust and activate, and keeps its
// menu navigator off while wantsMenuNavigation is false, so the pad reaches the capture.
Item {
    id: root

    property var gameView: null
    property int currentPort: 0
    property var inputManager: null
    property var inputMapping: null
    readonly property var manager: inputManager ? inputManager
                                 : (gameView ? gameView.inputManager : null)
    readonly property var mapping: inputMapping ? inputMapping
                                 : (gameView ? gameView.inputMapping : null)
    readonly property bool wantsMenuNavigation: !capture.capturing
    readonly property var wizardOrder: [
        { kind: 0, id: 4 }, { kind: 0, id: 5 }, { kind: 0, id: 6 }, { kind: 0, id: 7 },
        { kind: 0, id: 0 }, { kind: 0, id: 8 }, { kind: 0, id: 1 }, { kind: 0, id: 9 },
        { kind: 0, id: 10 }, { kind: 0, id: 11 }, { kind: 0, id: 12 }, { kind: 0, id: 13 },
        { kind: 0, id: 14 }, { kind: 0, id: 15 }, { kind: 0, id: 2 }, { kind: 0, id: 3 },
        { kind: 2, id: 0 }, { kind: 2, id: 1 }, { kind: 2, id: 2 }, { kind: 2, id: 3 }
    ]
    property bool wizardRunning: false
    property int wizardStep: 0
    property string capturePrompt: ""
    property int stickPair: -1

    // Who holds the controllers, for the port dots, the controller line and the layout.
    property var connectedPads: [false, false, false, false]
    property int padFamily: 0
    property string padName: ""

    function axisPrompt(axis: int): string {
        switch (axis) {
        case 0: return qsTr("Move the LEFT stick RIGHT")
        case 1: return qsTr("Move the LEFT stick DOWN")
        case 2: return qsTr("Move the RIGHT stick RIGHT")
        default: return qsTr("Move the RIGHT stick DOWN")
        }
    }

    function saveSoon() {
        saveTimer.restart()
    }

    // A port reads the pad it was given, which need not be the slot with its number.
    function padOf(port: int): int {
        return mapping ? mapping.gamepadOfPort(port) : port
    }

    function refreshControllers() {
        const pads = []
        for (let i = 0; i < 4; ++i)
            pads.push(manager ? manager.isGamepadConnected(padOf(i)) : false)
        connectedPads = pads
        const pad = padOf(currentPort)
        padFamily = manager ? manager.gamepadFamily(pad) : 0
        padName = manager && pads[currentPort] ? manager.gamepadName(pad) : ""
    }

    function refreshDetail() {
        const spot = diagram.hotspots[diagram.selection]
        if (!spot) {
            detail.label = ""
            detail.binding = ""
            detail.conflicted = false
            return
        }
        if (spot.kind === 2) {
            detail.label = "%1 / %2".arg(bindings.labelFor(2, spot.id)).arg(bindings.labelFor(2, spot.id + 1))
            detail.binding = "%1 / %2".arg(bindings.bindingTextFor(2, spot.id))
                                      .arg(bindings.bindingTextFor(2, spot.id + 1))
            detail.conflicted = false
        } else {
            detail.label = bindings.labelFor(spot.kind, spot.id)
            detail.binding = bindings.bindingTextFor(spot.kind, spot.id)
            detail.conflicted = bindings.isConflicted(spot.id)
        }
    }

    function beginCapture(kind: int, index: int, positive, prompt) {
        const spot = diagram.indexOf(kind, kind === 2 ? index - index % 2 : index)
        if (spot >= 0)
            diagram.selection = spot
        capturePrompt = prompt ? prompt : ""
        capture.begin(currentPort, kind, index, positive === false ? false : true)
    }

    function activateHotspot(kind: int, id: int) {
        if (kind === 2) {
            stickPair = id
            beginCapture(2, id, true, axisPrompt(id))
        } else {
            beginCapture(0, id, true, "")
        }
    }

    function beginWizardStep() {
        const step = wizardOrder[wizardStep]
        beginCapture(step.kind, step.id, true, step.kind === 2 ? axisPrompt(step.id) : "")
    }

    function startWizard() {
        wizardStep = 0
        wizardRunning = true
        beginWizardStep()
    }

    function advanceWizard() {
        wizardStep += 1
        if (wizardStep >= wizardOrder.length) {
            wizardRunning = false
            return
        }
        beginWizardStep()
    }

    // The setup stays up across the cancel, so the prompt's buttons never leave their places
    // between two taps on Skip.
    property bool skipping: false

    function skipStep() {
        skipping = true
        capture.cancel()
        skipping = false
        wizardRunning = true
        advanceWizard()
    }

    function clearSelected() {
        const spot = diagram.hotspots[diagram.selection]
        if (!spot || !mapping)
            return
        if (spot.kind === 2) {
            mapping.clearAnalogAxisBinding(currentPort, spot.id)
            mapping.clearAnalogAxisBinding(currentPort, spot.id + 1)
        } else {
            mapping.clearJoypadBinding(currentPort, spot.id)
        }
        saveSoon()
    }

    function resetPort() {
        if (!mapping)
            return
        mapping.resetPortToDefaults(currentPort)
        saveSoon()
    }

    function moveSelection(delta: int): bool {
        if (capture.capturing)
            return true
        return delta > 0 ? diagram.navigate(0, 1) : diagram.navigate(0, -1)
    }

    function adjust(direction: int): bool {
        if (capture.capturing)
            return true
        return direction > 0 ? diagram.navigate(1, 0) : diagram.navigate(-1, 0)
    }

    function activate() {
        if (capture.capturing)
            return
        const spot = diagram.hotspots[diagram.selection]
        if (spot)
            activateHotspot(spot.kind, spot.id)
    }

    focus: true
    onCurrentPortChanged: {
        refreshControllers()
        refreshDetail()
    }
    onManagerChanged: refreshControllers()
    Component.onCompleted: {
        refreshControllers()
        refreshDetail()
        forceActiveFocus()
    }
    // A change made just before the panel closes is still written.
    Component.onDestruction: {
        if (saveTimer.running && mapping) {
            saveTimer.stop()
            mapping.saveSettings()
        }
    }

    // Releases always go on, or a key that answered a capture would stay held in the game;
    // auto-repeats are no new input.
    Keys.onPressed: event => {
        if (event.isAutoRepeat) {
            event.accepted = capture.capturing
            return
        }
        if (capture.capturing)
            event.accepted = capture.handleKey(event.key, true)
    }
    Keys.onReleased: event => {
        if (event.isAutoRepeat) {
            event.accepted = capture.capturing
            return
        }
        event.accepted = capture.handleKey(event.key, false)
    }

    BindingListModel {
        id: bindings

        mapping: root.mapping
        port: root.currentPort
        onDataChanged: root.refreshDetail()
        onModelReset: root.refreshDetail()
    }

    InputCapture {
        id: capture

        objectName: "capture"
        source: root.manager
        mapping: root.mapping
        onCaptured: (port, kind, index, source, keyOrButton, gamepadIndex) => {
            if (gamepadIndex >= 0 && root.mapping)
                root.mapping.assignGamepad(port, gamepadIndex)
            root.saveSoon()
            if (root.wizardRunning)
                root.advanceWizard()
            else if (root.stickPair >= 0 && kind === 2 && index % 2 === 0)
                root.beginCapture(2, index + 1, true, root.axisPrompt(index + 1))
            else
                root.stickPair = -1
        }
        onCancelled: {
            if (!root.skipping)
                root.wizardRunning = false
            root.stickPair = -1
        }
        onTimedOut: {
            root.wizardRunning = false
            root.stickPair = -1
        }
    }

    Timer {
        id: saveTimer

        interval: 500
        onTriggered: {
            if (root.mapping)
                root.mapping.saveSettings()
        }
    }

    QtObject {
        id: detail

        property string label
        property string binding
        property bool conflicted
    }

    // A capture from another pad gives the port that pad.
    Connections {
        target: root.mapping
        ignoreUnknownSignals: true

        function onPortConfigChanged() {
            root.refreshControllers()
        }
    }

    Connections {
        target: root.manager
        ignoreUnknownSignals: true

        function onConnectedGamepadsChanged() {
            root.refreshControllers()
        }
        function onGamepadInfoChanged() {
            root.refreshControllers()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        id: column

        anchors.fill: parent
        anchors.margins: Theme.pageMargin
        spacing: Theme.spacing

        Row {
            spacing: Theme.spacing / 2

            Repeater {
                model: 4

                Rectangle {
                    id: portCell

                    required property int index
                    readonly property bool current: root.currentPort === index

                    width: (column.width - 1.5 * Theme.spacing) / 4
                    height: Theme.controlHeight
                    radius: Theme.radius
                    color: current ? Theme.accent : Theme.surface
                    border.width: 1
                    border.color: Theme.surfaceRaised

                    Row {
                        anchors.centerIn: parent
                        spacing: 6

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "P%1".arg(portCell.index + 1)
                            font.pixelSize: 15
                            font.bold: true
                            color: portCell.current ? Theme.background : Theme.text
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7
                            height: 7
                            radius: 3.5
                            color: root.connectedPads[portCell.index] ? Theme.downloaded : Theme.textDim
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.currentPort = portCell.index
                    }
                }
            }
        }

        Text {
            width: column.width
            // A pad may give no name at all; it is still there.
            text: !root.connectedPads[root.currentPort]
                  ? qsTr("No controller on this port - keyboard only")
                  : root.padName !== "" ? root.padName : qsTr("A controller without a name")
            color: Theme.textDim
            font.pixelSize: 13
            elide: Text.ElideRight
        }

        ControllerDiagram {
            id: diagram

            objectName: "diagram"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(column.width, 520)
            height: implicitHeight
            bindings: bindings
            family: root.padFamily
            onActivated: (kind, index) => root.activateHotspot(kind, index)
            onSelectionChanged: root.refreshDetail()
            onHotspotsChanged: root.refreshDetail()
        }

        Rectangle {
            width: column.width
            height: Theme.menuRow
            color: Theme.surface
            radius: Theme.radius

            Column {
                anchors.left: parent.left
                anchors.leftMargin: Theme.spacing
                anchors.right: clearButton.left
                anchors.rightMargin: Theme.spacing
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    width: parent.width
                    text: detail.label
                    color: Theme.text
                    font.pixelSize: 15
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: detail.binding
                    color: detail.conflicted ? Theme.danger : Theme.textDim
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }

            Rectangle {
                id: clearButton

                anchors.right: parent.right
                anchors.rightMargin: Theme.spacing
                anchors.verticalCenter: parent.verticalCenter
                width: 78
                height: 32
                radius: Theme.radius
                color: clearArea.pressed ? Theme.surfaceRaised : "transparent"
                border.width: 1
                border.color: Theme.surfaceRaised

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Clear")
                    color: Theme.textDim
                    font.pixelSize: 13
                }
                MouseArea {
                    id: clearArea

                    objectName: "clearButton"

                    anchors.fill: parent
                    onClicked: root.clearSelected()
                }
            }
        }

        Row {
            spacing: Theme.spacing

            Rectangle {
                width: column.width / 2 - Theme.spacing / 2
                height: Theme.actionHeight
                radius: Theme.radius
                color: setupArea.pressed ? Theme.accent : Theme.surfaceRaised

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Quick Setup")
                    color: Theme.text
                    font.pixelSize: 15
                    font.bold: true
                }
                MouseArea {
                    id: setupArea

                    objectName: "quickSetupButton"

                    anchors.fill: parent
                    onClicked: root.startWizard()
                }
            }

            Rectangle {
                width: column.width / 2 - Theme.spacing / 2
                height: Theme.actionHeight
                radius: Theme.radius
                color: resetArea.pressed ? Theme.surfaceRaised : "transparent"
                border.width: 1
                border.color: Theme.surfaceRaised

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Reset to defaults")
                    color: Theme.textDim
                    font.pixelSize: 15
                }
                MouseArea {
                    id: resetArea

                    objectName: "resetButton"

                    anchors.fill: parent
                    onClicked: root.resetPort()
                }
            }
        }
    }

    Item {
        id: overlay

        anchors.fill: parent
        visible: capture.capturing

        MouseArea {
            anchors.fill: parent
        }

        Rectangle {
            anchors.fill: parent
            color: "black"
            opacity: 0.55
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: prompt.height + 2 * Theme.pageMargin
            color: Theme.surface
            border.width: 1
            border.color: Theme.surfaceRaised
        }

        Column {
            id: prompt

            width: Math.min(360, root.width - 2 * Theme.pageMargin)
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.pageMargin
            spacing: Theme.spacing

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.wizardRunning
                      ? qsTr("Step %1 of %2").arg(root.wizardStep + 1).arg(root.wizardOrder.length)
                      : qsTr("Rebinding")
                color: Theme.textDim
                font.pixelSize: 13
            }

            Text {
                readonly property string target: bindings.labelFor(capture.targetKind, capture.targetIndex)

                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: capture.waitingForRelease ? qsTr("Let go first, then press the input for\n%1").arg(target)
                    : root.capturePrompt !== "" ? root.capturePrompt
                    : qsTr("Press the input for\n%1").arg(target)
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.spacing

                Rectangle {
                    visible: root.wizardRunning
                    width: 120
                    height: Theme.controlHeight
                    radius: Theme.radius
                    color: skipArea.pressed ? Theme.surfaceRaised : "transparent"
                    border.width: 1
                    border.color: Theme.surfaceRaised

                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Skip")
                        color: Theme.textDim
                        font.pixelSize: 14
                    }
                    MouseArea {
                        id: skipArea

                        objectName: "skipButton"

                        anchors.fill: parent
                        onClicked: root.skipStep()
                    }
                }

                Rectangle {
                    width: 120
                    height: Theme.controlHeight
                    radius: Theme.radius
                    color: cancelArea.pressed ? Theme.surfaceRaised : "transparent"
                    border.width: 1
                    border.color: Theme.surfaceRaised

                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Cancel")
                        color: Theme.textDim
                        font.pixelSize: 14
                    }
                    MouseArea {
                        id: cancelArea

                        objectName: "cancelButton"

                        anchors.fill: parent
                        onClicked: {
                            root.wizardRunning = false
                            capture.cancel()
                        }
                    }
                }
            }
        }
    }
}
