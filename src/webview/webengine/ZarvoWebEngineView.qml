import QtQuick
import QtWebEngine

// The browser view of the library page. The backend creates it with its profile, channel and
// itself as `zarvoBackend`, and asks it before every navigation and download.
WebEngineView {
    id: view

    property var zarvoBackend: null
    // The page's console goes to the log in the web view's category, which a host may switch off.
    readonly property LoggingCategory zarvoWebView: LoggingCategory {
        name: "zarvo.webview"
    }

    anchors.fill: parent

    settings.javascriptEnabled: true
    settings.localStorageEnabled: true
    settings.pluginsEnabled: false
    settings.playbackRequiresUserGesture: false

    onUrlChanged: {
        if (zarvoBackend)
            zarvoBackend.reportUrl(view.url)
    }

    onNavigationRequested: function (request) {
        if (!zarvoBackend)
            return
        const linkClick = request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
        if ((linkClick || request.isMainFrame) && zarvoBackend.shouldBlockNavigation(request.url))
            request.reject()
    }

    onLoadingChanged: function (loadRequest) {
        if (!zarvoBackend)
            return
        if (loadRequest.status === WebEngineView.LoadSucceededStatus)
            zarvoBackend.reportLoad(loadRequest.url, true, "", 0)
        else if (loadRequest.status === WebEngineView.LoadFailedStatus)
            zarvoBackend.reportLoad(loadRequest.url, false, loadRequest.errorString, loadRequest.errorCode)
    }

    onRenderProcessTerminated: function (terminationStatus, exitCode) {
        if (zarvoBackend)
            zarvoBackend.reportRenderProcessGone(terminationStatus, exitCode)
    }

    onJavaScriptConsoleMessage: function (level, message, lineNumber, sourceId) {
        console.log(view.zarvoWebView, "ZarvoWebEngineView:", message, "@" + sourceId + ":" + lineNumber)
    }

    Connections {
        target: view.profile
        function onDownloadRequested(download) {
            if (view.zarvoBackend && view.zarvoBackend.shouldBlockDownload(download.url))
                download.cancel()
            else
                download.accept()
        }
    }

    function zarvoRunJavaScript(source) {
        runJavaScript(source)
    }

    function zarvoFocus() {
        forceActiveFocus()
    }

    function zarvoLifecycle() {
        switch (lifecycleState) {
        case WebEngineView.LifecycleState.Frozen:
            return "frozen"
        case WebEngineView.LifecycleState.Discarded:
            return "discarded"
        default:
            return "active"
        }
    }

    function zarvoRecommendedLifecycle() {
        switch (recommendedState) {
        case WebEngineView.LifecycleState.Frozen:
            return "frozen"
        case WebEngineView.LifecycleState.Discarded:
            return "discarded"
        default:
            return "active"
        }
    }

    function zarvoSuspend() {
        lifecycleState = WebEngineView.LifecycleState.Frozen
        return zarvoLifecycle()
    }

    function zarvoResume() {
        lifecycleState = WebEngineView.LifecycleState.Active
    }

    function zarvoSetAudioMuted(muted) {
        audioMuted = muted
    }
}
