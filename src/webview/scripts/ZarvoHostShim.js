// The page's message object: queues what page scripts post until the host channel is up, and
// hands host messages to the page's listeners. It must never break the page.
(function () {
    try {
        if (window.chrome && window.chrome.webview)
            return;
        if (!window.chrome)
            window.chrome = {};
        var listeners = [];
        var queue = [];
        var transport = function () {
            if (window.zarvoHost && typeof window.zarvoHost.postMessage === "function")
                return window.zarvoHost;
            if (window.zarvoHostRaw && typeof window.zarvoHostRaw.postMessage === "function")
                return window.zarvoHostRaw;
            return null;
        };
        var flush = function () {
            var target = transport();
            if (!target)
                return false;
            while (queue.length > 0)
                target.postMessage(queue.shift());
            return true;
        };
        window.chrome.webview = {
            postMessage: function (message) {
                var text;
                try {
                    text = JSON.stringify(message);
                } catch (e) {
                    return;
                }
                if (typeof text !== "string")
                    return;
                queue.push(text);
                flush();
            },
            addEventListener: function (type, handler) {
                if (type === "message" && typeof handler === "function")
                    listeners.push(handler);
            },
            removeEventListener: function (type, handler) {
                if (type !== "message")
                    return;
                var at = listeners.indexOf(handler);
                if (at >= 0)
                    listeners.splice(at, 1);
            }
        };
        window.__zarvoHostDispatch = function (json) {
            var data = json;
            if (typeof json === "string") {
                try {
                    data = JSON.parse(json);
                } catch (e) {
                    return;
                }
            }
            var event = { data: data };
            listeners.slice().forEach(function (handler) {
                try {
                    handler(event);
                } catch (e) {
                }
            });
        };
        window.__zarvoHostFlush = flush;
        if (!flush()) {
            var tries = 0;
            var poll = setInterval(function () {
                try {
                    if (flush() || ++tries > 100)
                        clearInterval(poll);
                } catch (e) {
                    clearInterval(poll);
                }
            }, 20);
        }
    } catch (e) {
    }
})();
