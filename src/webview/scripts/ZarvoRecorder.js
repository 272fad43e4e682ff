// Records what the page loads (addresses and statuses) and posts it to the host in batches. Its
// wrappers go in before any other script can keep a reference to the page's own fetch.
(function () {
    var post = function (message) {
        try {
            window.chrome.webview.postMessage(message);
        } catch (e) {
        }
    };
    try {
        if (window.__zarvoRecorderInstalled)
            return;
        window.__zarvoRecorderInstalled = true;
        var withBodies = %1;
        var pending = [];
        var timer = null;
        var now = function () {
            return Math.round(window.performance && performance.now ? performance.now() : 0);
        };
        var send = function () {
            if (timer !== null) {
                clearTimeout(timer);
                timer = null;
            }
            if (pending.length === 0)
                return;
            var entries = pending;
            pending = [];
            post({ type: "boot-record", entries: entries });
        };
        var record = function (entry) {
            entry.t = now();
            pending.push(entry);
            if (pending.length >= 40)
                send();
            else if (timer === null)
                timer = setTimeout(send, 400);
        };
        var resolve = function (address) {
            try {
                return new URL(String(address), location.href).href;
            } catch (e) {
                return String(address);
            }
        };
        var cut = function (body) {
            return body.length > 20000 ? body.substring(0, 20000) + "\u2026[truncated]" : body;
        };

        if (typeof window.fetch === "function") {
            var pageFetch = window.fetch;
            window.fetch = function (input, init) {
                var url = "";
                var method = "GET";
                try {
                    url = resolve(typeof input === "string" ? input : (input && input.url) || String(input));
                    method = (init && init.method) || (input && typeof input === "object" && input.method) || "GET";
                } catch (e) {
                }
                return pageFetch.apply(this, arguments).then(function (response) {
                    try {
                        record({ kind: "fetch", url: url, method: method, status: response.status, opaque: response.type === "opaque" });
                    } catch (e) {
                    }
                    return response;
                }, function (error) {
                    try {
                        record({ kind: "fetch", url: url, method: method, status: 0, error: String(error && error.message ? error.message : error) });
                    } catch (e) {
                    }
                    throw error;
                });
            };
        }

        var proto = XMLHttpRequest.prototype;
        var open = proto.open;
        var sendRequest = proto.send;
        proto.open = function (method, address) {
            try {
                this.__zarvoMethod = method || "GET";
                this.__zarvoRecordUrl = resolve(address);
            } catch (e) {
            }
            return open.apply(this, arguments);
        };
        proto.send = function () {
            try {
                var request = this;
                request.addEventListener("loadend", function () {
                    try {
                        var entry = { kind: "xhr", url: request.__zarvoRecordUrl, method: request.__zarvoMethod, status: request.status };
                        if (withBodies && String(request.__zarvoRecordUrl).indexOf("/api/") >= 0 &&
                            (request.responseType === "" || request.responseType === "text"))
                            entry.body = cut(String(request.responseText));
                        record(entry);
                    } catch (e) {
                    }
                });
            } catch (e) {
            }
            return sendRequest.apply(this, arguments);
        };

        try {
            var asset = function (item) {
                if (item.initiatorType === "xmlhttprequest" || item.initiatorType === "fetch")
                    return;
                record({
                    kind: "asset", url: item.name, initiatorType: item.initiatorType,
                    status: typeof item.responseStatus === "number" ? item.responseStatus : 0,
                    size: item.encodedBodySize || 0
                });
            };
            performance.getEntriesByType("resource").forEach(asset);
            new PerformanceObserver(function (list) {
                list.getEntries().forEach(asset);
            }).observe({ type: "resource", buffered: false });
        } catch (e) {
            post({ type: "boot-record-error", message: e && e.message ? e.message : String(e) });
        }

        record({ kind: "route", url: location.href, via: "load" });
        var push = history.pushState;
        history.pushState = function () {
            var result = push.apply(history, arguments);
            try {
                record({ kind: "route", url: location.href, via: "pushState" });
            } catch (e) {
            }
            return result;
        };
        window.addEventListener("popstate", function () {
            record({ kind: "route", url: location.href, via: "popstate" });
        });
        window.addEventListener("pagehide", send);
        window.addEventListener("beforeunload", send);
        post({ type: "boot-record-ready" });
    } catch (e) {
        post({ type: "boot-record-error", message: e && e.message ? e.message : String(e) });
    }
})();
