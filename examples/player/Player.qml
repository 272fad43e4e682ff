import QtQuick
import QtQuick.Window
import Zarvo

// One game on the whole window. Escape or the pad's menu chord opens the menu, which pauses the
// game and hides its native window, since that window covers everything drawn here.
Window {
    id: root

    required property string corePath
    required property string gamePath
    property bool fullscreen: false

    width: 960
    height: 640
    visible: true
    color: Theme.background
    title: game.coreName ? qsTr("%1 — %2").arg(baseName(gamePath)).arg(game.coreName)
                         : qsTr("Zarvo Player")

    Component.onCompleted: {
        if (fullscreen)
            showFullScreen()
    }

    function baseName(path: string): string {
        const name = path.substring(path.lastIndexOf("/") + 1)
        const dot = name.lastIndexOf(".")
        return dot > 0 ? name.substring(0, dot) : name
    }

    function openMenu() {
        if (menu.visible || !game.gameLoaded)
            return
        game.paused = true
        menu.open()
    }

    function closeMenu() {
        menu.close()
        game.paused = false
        game.forceActiveFocus()
    }

    function endSession() {
        if (game.gameLoaded)
            sram.endSession()
        game.unloadCore()
    }

    PlatformHelper {
        id: folders
    }

    GameView {
        id: game

        anchors.fill: parent
        focus: true
        corePath: root.corePath
        gamePath: root.gamePath
        systemDirectory: folders.getSystemDirectory()
        saveDirectory: folders.getSavesDirectory()
        nativeWindowVisible: !menu.visible

        Keys.onEscapePressed: root.openMenu()
        onMenuRequested: root.openMenu()
        onErrorOccurred: error => banner.show(error)
        onDeviceErrorOccurred: message => banner.show(message)
        onGameLoadedChanged: {
            if (!gameLoaded)
                return
            if (sram.restore())
                sram.beginSession()
        }

        Component.onCompleted: {
            if (!root.corePath || !root.gamePath)
                banner.show(qsTr("Start the player with --core FILE --game FILE."))
        }
    }

    SramManager {
        id: sram

        gameView: game
        sramPath: folders.getSavesDirectory() + "/" + root.baseName(root.gamePath) + ".srm"
        onErrorOccurred: message => banner.show(message)
    }

    GameMenu {
        id: menu

        anchors.centerIn: parent
        game: game
        onResumeRequested: root.closeMenu()
        onQuitRequested: root.close()
    }

    // The pad's menu actions reach the menu as keys, the one way the keyboard's reach it too.
    MenuNavigator {
        source: game.inputManager
        active: menu.visible && menu.wantsMenuNavigation
    }

    Rectangle {
        id: banner

        function show(text: string) {
            message.text = text
            visible = true
            hideTimer.restart()
        }

        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: Theme.pageMargin
        width: Math.min(parent.width - 2 * Theme.pageMargin, row.implicitWidth + 2 * Theme.spacing)
        height: row.implicitHeight + Theme.spacing
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.danger
        visible: false
        z: 2

        Row {
            id: row

            anchors.centerIn: parent
            spacing: Theme.spacing

            IconLabel {
                text: Icons.warning
                color: Theme.danger
            }
            Text {
                id: message

                width: Math.min(implicitWidth, banner.parent.width - 120)
                color: Theme.text
                wrapMode: Text.Wrap
            }
        }

        Timer {
            id: hideTimer

            interval: 8000
            onTriggered: banner.visible = false
        }
    }

    onClosing: root.endSession()

    Connections {
        target: Qt.application

        function onAboutToQuit() {
            root.endSession()
        }
    }
}
