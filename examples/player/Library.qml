pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zarvo

// Library mode: a RomM server's games, and the game chosen among them. The library's elements
// do the work; this file links them and does what they leave to their host: looking for the
// server at start and on network changes, sending queued saves, rescanning the device's games
// and ending the game's session.
Window {
    id: root

    property string server
    property string token
    required property string dataDirectory
    required property string cacheDirectory
    property bool fullscreen: false
    // "library" or "settings"; signing in comes first whenever the session cannot read.
    property string page: "library"
    readonly property bool playing: coordinator.state === LaunchCoordinator.Running
    readonly property bool signedIn: session.authenticated

    width: 1280
    height: 800
    visible: true
    color: Theme.background
    title: playing ? qsTr("%1 — Zarvo Player").arg(coordinator.romName) : qsTr("Zarvo Player")

    Component.onCompleted: {
        if (fullscreen)
            showFullScreen()
        requestActivate()
        if (server !== "")
            root.useServer(server, token)
        reachability.checkNow()
        saveSync.retryPendingPushes()
        library.rescan()
        covers.sweep()
        icons.sweep()
        if (signedIn)
            user.refresh()
    }

    // The credentials belong to one server: another address starts without them.
    function useServer(address: string, apiToken: string) {
        const url = address.indexOf("://") < 0 ? "http://" + address : address
        if (String(session.baseUrl) !== url) {
            session.clearCredentials()
            session.baseUrl = url
            session.save()
            reachability.checkNow()
        }
        if (apiToken !== "")
            session.setApiToken(apiToken)
    }

    function notify(message: string) {
        notifyResult(message, false)
    }

    function notifyResult(message: string, succeeded: bool) {
        if (message !== "")
            banner.showResult(message, succeeded)
    }

    function reloadLists() {
        platforms.reload()
        collections.reload()
        games.reload()
        continuePlaying.reload()
        recentlyAdded.reload()
    }

    function leaveGame() {
        menu.close()
        game.paused = false
        coordinator.endSession()
    }

    function openMenu() {
        if (menu.visible || !root.playing)
            return
        game.paused = true
        menu.open()
    }

    function closeMenu() {
        menu.close()
        game.paused = false
        game.forceActiveFocus()
    }

    PlatformHelper {
        id: folders
    }

    RommSession {
        id: session

        persistPath: root.dataDirectory + "/session.json"
        onBaseUrlChanged: root.reloadLists()
        onAuthenticatedChanged: {
            root.reloadLists()
            if (authenticated) {
                user.refresh()
                saveSync.retryPendingPushes()
            }
        }
        onAuthenticationLost: root.notify(qsTr("The server no longer accepts this sign-in. Sign in again."))
    }

    RommClient {
        id: client

        session: session
    }

    CurrentUser {
        id: user

        client: client
        onChanged: {
            if (root.signedIn)
                root.notify(errorString)
        }
    }

    NetworkStatus {
        id: network

        onOnlineChanged: reachability.checkNow()
    }

    ServerReachability {
        id: reachability

        client: client
        onOnlineChanged: {
            if (online)
                saveSync.retryPendingPushes()
        }
    }

    // While the server is out of reach, look again now and then, so its return is noticed.
    Timer {
        interval: 15000
        repeat: true
        running: reachability.checked && !reachability.online
        onTriggered: reachability.checkNow()
    }

    RomCache {
        id: cache

        client: client
        onUsedBytesChanged: library.rescan()
    }

    LocalLibrary {
        id: library

        cacheDirectory: cache.cacheDirectory
        sideloadDirectory: folders.getRomsDirectory()
    }

    // Covers and platform icons keep their own folders: each sweep trims its folder to its size.
    CoverCache {
        id: covers

        client: client
        reachability: reachability
        cacheDirectory: root.cacheDirectory + "/covers"
    }

    CoverCache {
        id: icons

        client: client
        reachability: reachability
        cacheDirectory: root.cacheDirectory + "/platform-icons"
    }

    PlatformListModel {
        id: platforms

        client: client
        localLibrary: library
        iconCache: icons
    }

    CollectionListModel {
        id: collections

        client: client
        includeVirtual: false
    }

    RomListModel {
        id: games

        client: client
        coverCache: covers
        localLibrary: library
        reachability: reachability
    }

    RomShelfModel {
        id: continuePlaying

        client: client
        coverCache: covers
        localLibrary: library
        orderBy: "last_played"
        descending: true
        playedOnly: true
    }

    RomShelfModel {
        id: recentlyAdded

        client: client
        coverCache: covers
        localLibrary: library
        orderBy: "id"
        descending: true
    }

    CoreResolver {
        id: resolver
    }

    CoreDownloader {
        id: downloader

        coresDirectory: folders.getCoresDirectory()
        Component.onCompleted: refreshDownloadedCores()
        onErrorOccurred: error => root.notify(error)
    }

    LocalInstaller {
        id: installer

        coreDownloader: downloader
        onInstalled: (path, placed, warnings) => {
            root.notify(warnings.length > 0 ? warnings.join("\n")
                                            : qsTr("Installed %1.").arg(placed.join(", ")))
            downloader.refreshDownloadedCores()
        }
        onFailed: (path, error) => root.notify(error)
    }

    SaveSync {
        id: saveSync

        client: client
        coreResolver: resolver
        onWarning: message => root.notify(message)
        // Uploaded or not, the user hears what became of the save; a save the server already
        // holds is no news.
        onPushFinished: (uploaded, message, unchanged) => {
            if (!unchanged)
                root.notifyResult(message, uploaded)
        }
    }

    SramManager {
        id: sram

        gameView: game
        onErrorOccurred: message => root.notify(message)
    }

    LaunchCoordinator {
        id: coordinator

        client: client
        cache: cache
        coreResolver: resolver
        coreDownloader: downloader
        gameView: game
        sramManager: sram
        saveSync: saveSync
        localLibrary: library
        network: network
        reachability: reachability
        onWarning: message => root.notify(message)
        onSaveConflict: (remote, local) => panel.askAboutSaves(remote, local)
        onGameReady: game.forceActiveFocus()
        onPrefetchFinished: romId => {
            root.notify(qsTr("%1 is on this device now.").arg(romName))
            library.rescan()
        }
        onSessionEnded: {
            library.rescan()
            continuePlaying.reload()
            pages.forceActiveFocus()
        }
    }

    FocusScope {
        id: pages

        anchors.fill: parent
        visible: !root.playing
        focus: !root.playing

        SignInPage {
            anchors.fill: parent
            visible: !root.signedIn
            focus: visible
            session: session
            user: user
            onSignInRequested: (address, apiToken) => root.useServer(address, apiToken)
        }

        LibraryPage {
            id: libraryPage

            anchors.fill: parent
            visible: root.signedIn && root.page === "library" && !panel.visible
            focus: visible
            platforms: platforms
            collections: collections
            games: games
            continuePlaying: continuePlaying
            recentlyAdded: recentlyAdded
            user: user
            reachability: reachability
            onGameChosen: (romId, name, platformSlug, downloaded) =>
                          actions.openFor(romId, name, platformSlug, downloaded)
            onSettingsRequested: root.page = "settings"
            onSignOutRequested: user.logout()
        }

        SettingsPage {
            anchors.fill: parent
            visible: root.signedIn && root.page === "settings" && !panel.visible
            focus: visible
            resolver: resolver
            downloader: downloader
            installer: installer
            cache: cache
            library: library
            onBackRequested: root.page = "library"
            onNotice: text => root.notify(text)
        }

        GameActions {
            id: actions

            anchors.centerIn: parent
            coordinator: coordinator
            cache: cache
            onPlayRequested: romId => coordinator.launch(romId)
            onDownloadRequested: romId => coordinator.prefetch(romId)
            onRemoveRequested: romId => {
                if (!cache.evict(romId))
                    root.notify(qsTr("This game could not be removed from the device."))
                library.rescan()
                games.reload()
            }
            onClosed: libraryPage.forceActiveFocus()
        }

        LaunchPanel {
            id: panel

            anchors.fill: parent
            coordinator: coordinator
            onSignInRequested: session.clearCredentials()
            onManageCacheRequested: root.page = "settings"
            onClosed: libraryPage.forceActiveFocus()
        }
    }

    GameView {
        id: game

        anchors.fill: parent
        visible: root.playing
        focus: root.playing
        systemDirectory: folders.getSystemDirectory()
        saveDirectory: folders.getSavesDirectory()
        nativeWindowVisible: root.playing && !menu.visible

        Keys.onEscapePressed: root.openMenu()
        onMenuRequested: root.openMenu()
        onErrorOccurred: error => root.notify(error)
        onDeviceErrorOccurred: message => root.notify(message)
        // A core that asks to shut down has stopped its game: the session ends as if it was left.
        onRunningChanged: coreStopped.restart()
    }

    // Looked at after the change has run its course, since ending a session stops the game too.
    Timer {
        id: coreStopped

        interval: 0
        onTriggered: {
            if (!game.running && root.playing && !game.paused)
                coordinator.endSession()
        }
    }

    GameMenu {
        id: menu

        anchors.centerIn: parent
        game: game
        onResumeRequested: root.closeMenu()
        onQuitRequested: root.leaveGame()
    }

    // The pad reaches the pages and the menu as keys, the one way the keyboard's reach them too.
    MenuNavigator {
        source: game.inputManager
        active: !root.playing || (menu.visible && menu.wantsMenuNavigation)
    }

    Banner {
        id: banner

        z: 3
    }

    // The save is written and sent before the window goes.
    onClosing: coordinator.endSession()
}
