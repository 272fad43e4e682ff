import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zarvo

// Web mode: the RomM server's own pages fill the window, and Play starts the game natively on
// top of them. With the server out of reach the same view shows the copy kept on the device, or
// the on-device list, from a loopback server. The library does the work; this file wires it.
Window {
    id: root

    property url server
    property string token
    required property string dataDirectory
    property bool fullscreen: false
    // Asset paths the offline pages asked for and the copy lacked, fetched on reconnection.
    property var missingAssets: []
    // Icons of the device's systems already asked of the server for the copy, in this run.
    property var keptIcons: []
    property bool viewStarted: false
    // A page of the server did not load: the check it leads to loads it again if the server is
    // there. Once only until a page of the server loads, so that a page that fails while the
    // server answers is not loaded over and over.
    property bool reloadIfThere: false
    property bool reloadSpent: false

    width: 1280
    height: 800
    visible: true
    color: Theme.background
    title: qsTr("Zarvo Player")

    Component.onCompleted: {
        if (fullscreen)
            showFullScreen()
        session.load()
        if (String(server) !== "")
            session.baseUrl = server
        if (token !== "")
            session.setApiToken(token)
        offline.start()
        // Saves of earlier runs that never reached the server go first.
        saveSync.retryPendingPushes()
        if (String(session.baseUrl) === "") {
            // Nothing to reach: the device's own games are all there is.
            startView()
            return
        }
        reachability.checkNow()
        updates.checkForUpdate()
    }

    // Read afresh each time: the verdict's two properties change one after the other. With no
    // server at all the device's own games are shown from loopback too.
    function libraryAddress(): url {
        const away = String(session.baseUrl) === ""
                || (reachability.checked && !reachability.online)
        return away ? offline.url : session.baseUrl
    }

    // With no loopback server there is no copy, and every page is the server's.
    function showsCopy(): bool {
        const local = String(offline.url)
        return local !== "" && String(web.url).startsWith(local)
    }

    function startView() {
        if (viewStarted)
            return
        viewStarted = true
        web.url = libraryAddress()
        web.start()
    }

    function followReachability() {
        if (!reachability.checked)
            return
        if (reachability.online) {
            snapshot.serverVersion = reachability.serverVersion
            if (!snapshot.capturing && reachability.serverVersion !== ""
                    && (!snapshot.usable || snapshot.stale))
                snapshot.capture()
            // A capture under way takes them into its own queue.
            if (missingAssets.length > 0) {
                snapshot.backfill(missingAssets)
                missingAssets = []
                offline.clearMissingAssets()
            }
        }
        // Set as the view's address, not only shown: the page's messages count only from there.
        if (!viewStarted)
            startView()
        else if (showsCopy() === reachability.online && String(libraryAddress()) !== "")
            web.url = libraryAddress()
    }

    function pageFailed() {
        if (root.showsCopy())
            return
        if (web.errorString !== "" && !reloadSpent)
            reloadIfThere = true
        reachability.checkNow()
    }

    // Gone, the server's page returns with the server, loaded afresh.
    function afterCheck() {
        if (!reloadIfThere)
            return
        reloadIfThere = false
        if (!reachability.online)
            return
        reloadSpent = true
        web.reload()
    }

    // The copy's pages show the device's games with their systems' icons, which the interface
    // names only as it draws them: they are kept while the server is there.
    function keepPlatformIcons() {
        if (!reachability.online || !snapshot.usable)
            return
        const message = offline.localCatalogueMessage()
        if (message === "")
            return
        const wanted = []
        for (const rom of JSON.parse(message).roms) {
            const path = "/assets/platforms/" + rom.platform_slug + ".svg"
            if (rom.platform_slug && keptIcons.indexOf(path) < 0 && wanted.indexOf(path) < 0)
                wanted.push(path)
        }
        if (wanted.length === 0)
            return
        keptIcons = keptIcons.concat(wanted)
        snapshot.backfill(wanted)
    }

    function postUpdate() {
        if (web.ready)
            web.postToPage(updates.snapshotJson())
    }

    function postCatalogue() {
        const message = offline.localCatalogueMessage()
        if (web.ready && message !== "")
            web.postToPage(message)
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

    PlatformHelper {
        id: folders
    }

    RommSession {
        id: session

        persistPath: root.dataDirectory + "/session.json"
        onAuthenticatedChanged: {
            if (authenticated)
                saveSync.retryPendingPushes()
        }
    }

    RommClient {
        id: client

        session: session
    }

    NetworkStatus {
        id: network

        onOnlineChanged: reachability.checkNow()
    }

    ServerReachability {
        id: reachability

        client: client
        onCheckedChanged: root.followReachability()
        onCheckingChanged: {
            if (!checking)
                root.afterCheck()
        }
        onOnlineChanged: {
            if (online)
                saveSync.retryPendingPushes()
            else
                root.reloadSpent = false
            root.followReachability()
        }
        onServerVersionChanged: root.followReachability()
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
        // A game the page downloads is on the device at once, for the stored copy to list and for
        // a launch to fall back on when the server goes.
        onUsedBytesChanged: library.rescan()
    }

    LocalLibrary {
        id: library

        cacheDirectory: cache.cacheDirectory
        sideloadDirectory: folders.getRomsDirectory()
        onChanged: {
            root.postCatalogue()
            root.keepPlatformIcons()
        }
    }

    CoreResolver {
        id: resolver
    }

    CoreDownloader {
        id: downloader

        coresDirectory: folders.getCoresDirectory()
        Component.onCompleted: refreshDownloadedCores()
    }

    SaveSync {
        id: saveSync

        client: client
        coreResolver: resolver
        onWarning: message => banner.show(message)
        // Uploaded or not, the user hears what became of the save, as in the native pages; a
        // save the server already holds is no news.
        onPushFinished: (uploaded, message, unchanged) => {
            if (!unchanged)
                banner.showResult(message, uploaded)
        }
    }

    SramManager {
        id: sram

        gameView: game
    }

    UpdateService {
        id: updates

        onStateChanged: root.postUpdate()
        onDownloadProgressChanged: root.postUpdate()
        // The page only offers the update; the player says whether the installer opens.
        onInstallRequested: installQuestion.open()
    }

    RommSnapshot {
        id: snapshot

        directory: root.dataDirectory + "/web-snapshot"
        client: client
        onFinished: (files, error) => {
            if (error !== "")
                console.warn("The web interface could not be kept for offline use:", error)
            root.keepPlatformIcons()
        }
    }

    OfflineRommServer {
        id: offline

        library: library
        snapshotDirectory: snapshot.directory
        onAssetMissing: path => {
            if (root.missingAssets.indexOf(path) < 0)
                root.missingAssets = root.missingAssets.concat([path])
        }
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
        onWarning: message => banner.show(message)
        // The page stays frozen under the game, and comes back when the session ends. The game
        // may have been downloaded for it: the device's list takes it in.
        onGameReady: web.suspend()
        onSessionEnded: {
            web.resume()
            library.rescan()
        }
    }

    LaunchPresenter {
        id: presenter

        coordinator: coordinator
        webView: web
        localServer: offline.url
    }

    WebViewController {
        id: web

        hostWindow: root
        containerItem: webArea
        session: session
        localServer: offline.url
        onBridgeReady: {
            root.postUpdate()
            root.postCatalogue()
            // Once per document. The proxy in front of a server gone answers with a page of its
            // own, and the engine's word that it is an error may come late: the heartbeat tells.
            if (!root.showsCopy())
                reachability.checkNow()
        }
        // Games found only on the device (ids of -2 and below) go the same way: the page shows
        // their progress and their failure like any other's.
        onPlayRequested: (romId, player, via) => presenter.play(romId)
        onDownloadRequested: romId => presenter.download(romId)
        onUpdateBadgeReady: {
            // A badge that asks after a failed check gets a fresh one; its answer is posted then.
            if (updates.state === UpdateService.Failed)
                updates.checkForUpdate()
            root.postUpdate()
        }
        onUpdateDownloadRequested: updates.downloadUpdate()
        onUpdateInstallRequested: updates.installUpdate()
        onExitRequested: quitQuestion.open()
        // A page of the server that does not load may be the server gone: the probe moves the
        // view to the stored copy if so, and back once the server answers again.
        onPageError: root.pageFailed()
        onErrorOccurred: {
            if (errorString === "")
                root.reloadSpent = false
        }
    }

    WebViewGamepadFeed {
        target: web
        source: game.inputManager
    }

    Item {
        id: webArea

        anchors.fill: parent
        visible: !game.gameLoaded
    }

    // Over the page: messages about saves come when a session ends and the page is back.
    Banner {
        id: banner

        objectName: "banner"
        z: 3
    }

    GameView {
        id: game

        anchors.fill: parent
        visible: gameLoaded
        focus: gameLoaded
        systemDirectory: folders.getSystemDirectory()
        saveDirectory: folders.getSavesDirectory()
        nativeWindowVisible: gameLoaded && !menu.visible

        Keys.onEscapePressed: root.openMenu()
        onMenuRequested: root.openMenu()
        // A core that asks to shut down has stopped its game: the session ends as if it was left.
        onRunningChanged: coreStopped.restart()
    }

    // Looked at after the change has run its course, since ending a session stops the game too.
    Timer {
        id: coreStopped

        interval: 0
        onTriggered: {
            if (!game.running && game.gameLoaded && !game.paused)
                coordinator.endSession()
        }
    }

    GameMenu {
        id: menu

        anchors.centerIn: parent
        game: game
        onResumeRequested: root.closeMenu()
        onQuitRequested: {
            // Leaving a game ends its session: the save is written and sent, then the page returns.
            menu.close()
            game.paused = false
            coordinator.endSession()
        }
    }

    MenuNavigator {
        source: game.inputManager
        active: menu.visible && menu.wantsMenuNavigation
    }

    Dialog {
        id: installQuestion

        anchors.centerIn: parent
        modal: true
        title: qsTr("Install Zarvo Player %1?").arg(updates.availableBuild)
        standardButtons: Dialog.Yes | Dialog.No
        onAccepted: updates.openInstaller()
    }

    Dialog {
        id: quitQuestion

        anchors.centerIn: parent
        modal: true
        title: qsTr("Quit Zarvo Player?")
        standardButtons: Dialog.Yes | Dialog.No
        onAccepted: {
            coordinator.endSession()
            Qt.quit()
        }
    }

    // The game's save is written before the window goes.
    onClosing: coordinator.endSession()
}
