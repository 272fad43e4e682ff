pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zarvo

// A game on its way: what the launch is doing, how far it got, and Cancel; when it fails, why and
// the one thing to do about it; and the question when the cloud save and this device's both
// changed. Left and right move between the buttons, Return presses, Escape cancels or closes.
FocusScope {
    id: panel

    required property LaunchCoordinator coordinator
    property string conflictRemote
    property string conflictLocal
    readonly property int state: coordinator.state
    readonly property bool failed: state === LaunchCoordinator.Failed
    readonly property bool asking: conflictRemote !== "" && state === LaunchCoordinator.SyncingSave

    signal signInRequested
    signal manageCacheRequested
    signal closed

    function askAboutSaves(remote: string, local: string) {
        conflictRemote = remote
        conflictLocal = local
        buttons.itemAt(0)?.forceActiveFocus()
    }

    function finish() {
        coordinator.reset()
        closed()
    }

    function actions(): var {
        if (asking)
            return [{ key: "cloud", label: qsTr("Use the cloud save") },
                    { key: "local", label: qsTr("Keep this device's save") }]
        if (!failed)
            return coordinator.cancellable ? [{ key: "cancel", label: qsTr("Cancel") }] : []
        const action = coordinator.failureAction
        const list = []
        if (action === LaunchCoordinator.Retry)
            list.push({ key: "retry", label: qsTr("Try again") })
        else if (action === LaunchCoordinator.ChooseCore)
            for (const core of coordinator.coreCandidates())
                list.push({ key: "core", core: core, label: qsTr("Use %1").arg(core) })
        else if (action === LaunchCoordinator.SignIn)
            list.push({ key: "signin", label: qsTr("Sign in again") })
        else if (action === LaunchCoordinator.ManageCache)
            list.push({ key: "cache", label: qsTr("Free up space") })
        else if (action === LaunchCoordinator.MissingFirmware)
            list.push({ key: "cache", label: qsTr("Install BIOS files") })
        list.push({ key: "close", label: qsTr("Close") })
        return list
    }

    function run(entry: var) {
        if (entry.key === "cloud" || entry.key === "local") {
            coordinator.resolveSaveConflict(entry.key === "cloud")
            conflictRemote = ""
        } else if (entry.key === "cancel") {
            coordinator.cancel()
            closed()
        } else if (entry.key === "retry") {
            coordinator.retry()
        } else if (entry.key === "core") {
            coordinator.retryWithCore(entry.core)
        } else if (entry.key === "signin") {
            finish()
            signInRequested()
        } else if (entry.key === "cache") {
            finish()
            manageCacheRequested()
        } else {
            finish()
        }
    }

    visible: state !== LaunchCoordinator.Idle && state !== LaunchCoordinator.Running
    onVisibleChanged: if (visible) buttons.itemAt(0)?.forceActiveFocus()
    onStateChanged: {
        if (state !== LaunchCoordinator.SyncingSave)
            conflictRemote = ""
        Qt.callLater(() => buttons.itemAt(0)?.forceActiveFocus())
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    MouseArea {
        anchors.fill: parent
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.pageMargin, 640)
        spacing: Theme.spacing * 1.5

        Text {
            width: parent.width
            text: panel.coordinator.romName || qsTr("Loading…")
            color: Theme.text
            font.pixelSize: 28
            font.bold: true
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: panel.coordinator.platformName
            color: Theme.textDim
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: 18
            color: panel.failed ? Theme.danger : Theme.text
            text: panel.failed ? panel.coordinator.errorTitle
                : panel.asking ? qsTr("Which save should this game use?")
                : panel.coordinator.statusText
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.textDim
            visible: text !== ""
            text: panel.failed ? panel.coordinator.errorDetail
                : panel.asking ? qsTr("In the cloud: %1\nOn this device: %2")
                                 .arg(panel.conflictRemote).arg(panel.conflictLocal)
                : ""
        }
        ProgressBar {
            width: parent.width
            visible: !panel.failed && !panel.asking
            from: 0
            to: 1
            value: panel.coordinator.progress
            indeterminate: panel.coordinator.indeterminate
        }
        Text {
            visible: !panel.failed && panel.coordinator.bytesTotal > 0
            color: Theme.textDim
            text: qsTr("%1 of %2").arg(Math.round(panel.coordinator.bytesReceived / 1024))
                                  .arg(Math.round(panel.coordinator.bytesTotal / 1024)) + " KiB"
        }
        Row {
            spacing: Theme.spacing

            Repeater {
                id: buttons

                model: panel.actions()

                Button {
                    id: button

                    required property int index
                    required property var modelData

                    text: modelData.label
                    highlighted: activeFocus
                    onClicked: panel.run(modelData)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Keys.onLeftPressed: buttons.itemAt(Math.max(0, index - 1)).forceActiveFocus()
                    Keys.onRightPressed: buttons.itemAt(Math.min(buttons.count - 1, index + 1))
                                         .forceActiveFocus()
                    Keys.onEscapePressed: panel.run(buttons.itemAt(buttons.count - 1).modelData)
                }
            }
        }
    }
}
