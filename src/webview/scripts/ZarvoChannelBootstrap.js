// Connects the page to the host over the web channel. The key proves to the host that a message
// comes from the top document of this page, which alone runs this script.
(function () {
    try {
        if (window.zarvoHost || typeof QWebChannel === "undefined" || !window.qt || !qt.webChannelTransport)
            return;
        var key = "%1";
        new QWebChannel(qt.webChannelTransport, function (channel) {
            try {
                var host = channel.objects.zarvoHost;
                if (!host)
                    return;
                window.zarvoHost = {
                    postMessage: function (text) {
                        host.postMessage(String(text), key);
                    }
                };
                if (typeof window.__zarvoHostFlush === "function")
                    window.__zarvoHostFlush();
            } catch (e) {
            }
        });
    } catch (e) {
    }
})();
