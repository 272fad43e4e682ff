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

    // The buttons: the save question's two answers, Cancel while it can, or after a failure its
    // one way out and Close.
    readonly property var entries: {
        if (asking)
            return [{ key: "cloud", label: qsTr("Use the cloud save") },
                    { key: "local", label: qsTr("Keep this device's save") }]
        if (!failed)
            return coordinator.cancellable ? [{ key: "cancel", label: qsTr("Cancel") }] : []
        const action = coordinator.failureAction
        const fixes = action === LaunchCoordinator.Retry
                      ? [{ key: "retry", label: qsTr("Try again") }]
                    : action === LaunchCoordinator.ChooseCore
                      ? coordinator.coreCandidates().map(core => ({ key: "core", core: core,
                                                                     label: qsTr("Use %1").arg(core) }))
                    : action === LaunchCoordinator.SignIn
                      ? [{ key: "signin", label: qsTr("Sign in again") }]
                    : action === LaunchCoordinator.ManageCache
                      ? [{ key: "cache", label: qsTr("Free up space") }]
                    : action === LaunchCoordinator.MissingFirmware
                      ? [{ key: "cache", label: qsTr("Install BIOS files") }]
                    : []
        return fixes.concat([{ key: "close", label: qsTr("Close") }])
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
        focusFirst.restart()
    }

    // The buttons change with the state; the first of the new ones takes the keys.
    Timer {
        id: focusFirst

        interval: 0
        onTriggered: buttons.itemAt(0)?.forceActiveFocus()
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
                : panel.asking ? panel.conflictRemote + "\n" + panel.conflictLocal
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
        // qmllint disable type
        Text {
            visible: !panel.failed && panel.coordinator.bytesTotal > 0
            color: Theme.textDim
            text: qsTr("%1 of %2 KiB").arg(Math.round(panel.coordinator.bytesReceived / 1024))
                                      .arg(Math.round(panel.coordinator.bytesTotal / 1024))
        }
        // qmllint enable type
        Row {
            spacing: Theme.spacing

            Repeater {
                id: buttons

                model: panel.entries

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
                    Keys.onEscapePressed: panel.run(panel.entries[panel.entries.length - 1])
                }
            }
        }
    }
}
