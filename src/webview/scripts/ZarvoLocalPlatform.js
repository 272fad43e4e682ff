// Adds the games kept on this device to the library page: the page's own requests for platforms
// and games are answered with the device's catalogue merged in.
(function () {
    var post = function (message) {
        try {
            window.chrome.webview.postMessage(message);
        } catch (e) {
        }
    };
    try {
        if (window.__zarvoLocalPlatformInstalled)
            return;
        window.__zarvoLocalPlatformInstalled = true;

        // Where a document asked for at the start address goes back to, before the interface
        // reads where it is; only a path of this origin.
        var returnKey = "zarvo-local-platform-return";
        try {
            var back = sessionStorage.getItem(returnKey);
            if (back !== null) {
                sessionStorage.removeItem(returnKey);
                if (/^\/(?![\/\\])/.test(back) && location.pathname === "/")
                    history.replaceState(history.state, "", back);
            }
        } catch (e) {
        }

        var catalogue = null;
        var waiting = [];
        // The catalogue may reach a new document after the page's first requests: requests that it
        // would answer wait for it, but never long, since a host without games sends none.
        var catalogueWait = 1000;
        var documentStart = Date.now();

        var take = function (message) {
            if (typeof message === "string") {
                try {
                    message = JSON.parse(message);
                } catch (e) {
                    return;
                }
            }
            if (!message || typeof message !== "object" || message.type !== "zarvo-local-library")
                return;
            var before = catalogue ? JSON.stringify(catalogue) : null;
            catalogue = {
                platform: message.platform && typeof message.platform === "object" ? message.platform : null,
                roms: Array.isArray(message.roms) ? message.roms : []
            };
            // The interface keeps what it once read: the view of the device's platform is read
            // afresh when a game comes or goes, which the player would otherwise see only after
            // a reload of their own. The new document is asked for at the server's start address
            // and put back on the platform's route here, so that the server never hears the route,
            // which names the device's platform.
            if (before !== null && before !== JSON.stringify(catalogue) &&
                new RegExp("^/platform/" + String(localId()) + "/?$").test(location.pathname)) {
                try {
                    sessionStorage.setItem(returnKey, location.pathname + location.search + location.hash);
                    location.replace(location.origin + "/");
                } catch (e) {
                    location.reload();
                }
                return;
            }
            post({ type: "local-platform-ready", count: catalogue.roms.length });
            var resume = waiting;
            waiting = [];
            resume.forEach(function (go) {
                go();
            });
        };
        // Only this document may hand over a catalogue: a frame or another window posting one
        // would put games of its own making in the library.
        window.addEventListener("message", function (event) {
            if (!event || (event.source && event.source !== window))
                return;
            take(event.data);
        });
        window.addEventListener("zarvo-host-message", function (event) {
            take(event ? event.detail : null);
        });
        window.__zarvoLocalCatalogue = function () {
            return catalogue;
        };

        var parse = function (address) {
            try {
                return new URL(String(address), location.href);
            } catch (e) {
                return null;
            }
        };
        // The ids a query member holds, repeated or comma-separated.
        var idsIn = function (url, name) {
            var ids = [];
            url.searchParams.getAll(name).forEach(function (value) {
                value.split(",").forEach(function (id) {
                    ids.push(id.trim());
                });
            });
            return ids;
        };
        // RomM's interface names the platforms of a game listing either way.
        var platformsAsked = function (url) {
            return idsIn(url, "platform_ids").concat(idsIn(url, "platform_id"));
        };
        // The device's ids are negative; the server's never are.
        var deviceId = /^-\d+$/;
        // Query members naming things by id: id, ids, rom_id, platform_ids, rom_ids[].
        var idMember = /(^|_)ids?(\[\])?$/;
        var localId = function () {
            return catalogue && catalogue.platform && catalogue.platform.id !== undefined ? catalogue.platform.id : -1;
        };
        // What an answer to this address becomes, given a catalogue; null leaves it alone.
        var kindOf = function (address) {
            var url = parse(address);
            if (!url || url.origin !== location.origin)
                return null;
            if (url.pathname === "/api/platforms")
                return "platforms";
            if (url.pathname === "/api/roms")
                return platformsAsked(url).indexOf(String(localId())) >= 0 ? "roms" : null;
            if (/^\/api\/roms\/(-\d+)$/.test(url.pathname))
                return "rom";
            return null;
        };
        var planFor = function (address) {
            return catalogue ? kindOf(address) : null;
        };
        // The device's own ids are never the server's to hear of, whatever the route: a request
        // naming one, in its path or in a query member of ids (a mixed list too), is answered
        // here, from the catalogue.
        var isDeviceRoute = function (address) {
            var url = parse(address);
            if (!url || url.origin !== location.origin || url.pathname.indexOf("/api/") !== 0)
                return false;
            var inPath = url.pathname.split("/").some(function (segment) {
                try {
                    return deviceId.test(decodeURIComponent(segment));
                } catch (e) {
                    return false;
                }
            });
            if (inPath)
                return true;
            var names = [];
            url.searchParams.forEach(function (value, name) {
                if (idMember.test(name) && names.indexOf(name) < 0)
                    names.push(name);
            });
            return names.some(function (name) {
                return idsIn(url, name).some(function (id) {
                    return deviceId.test(id);
                });
            });
        };
        // RomM's listings that answer a JSON array: the server keeps nothing of the device's games
        // there, so asked about one they list nothing.
        var listings = ["/api/saves", "/api/states", "/api/screenshots", "/api/collections",
            "/api/collections/virtual", "/api/collections/smart", "/api/search/roms", "/api/search/cover",
            "/api/firmware", "/api/platforms/supported", "/api/users", "/api/devices"];
        var notFound = { status: 404, text: JSON.stringify({ detail: "Not found" }) };
        var deviceAnswer = function (address, method) {
            var url = parse(address);
            var platform = /^\/api\/platforms\/(-\d+)$/.exec(url.pathname);
            if (platform) {
                if (catalogue && catalogue.platform && String(catalogue.platform.id) === platform[1])
                    return { status: 200, text: JSON.stringify(catalogue.platform) };
                return notFound;
            }
            var plan = planFor(address);
            if (plan === "roms" || plan === "rom") {
                var text = rewrite(address, "");
                return text === null ? notFound : { status: 200, text: text };
            }
            if (url.pathname === "/api/roms")
                return { status: 200, text: JSON.stringify({ items: [], total: 0, limit: 0, offset: 0,
                    char_index: {}, rom_id_index: [], filter_values: emptyFilters() }) };
            var get = String(method || "GET").toUpperCase() === "GET";
            if (get && listings.indexOf(url.pathname.replace(/\/+$/, "")) >= 0)
                return { status: 200, text: "[]" };
            return notFound;
        };
        // Whether an answer might need the catalogue that has not come yet.
        var mightNeed = function (address) {
            if (catalogue || Date.now() - documentStart > catalogueWait)
                return false;
            var url = parse(address);
            if (!url || url.origin !== location.origin)
                return false;
            if (url.pathname === "/api/platforms" || /^\/api\/(roms|platforms)\/-\d+$/.test(url.pathname))
                return true;
            // The whole library is never rewritten, so it never waits.
            return url.pathname === "/api/roms" && platformsAsked(url).some(function (id) {
                return deviceId.test(id);
            });
        };
        var whenReady = function (go) {
            if (!mightNeed.apply(null, Array.prototype.slice.call(arguments, 1))) {
                go();
                return;
            }
            var done = false;
            var once = function () {
                if (!done) {
                    done = true;
                    go();
                }
            };
            waiting.push(once);
            setTimeout(once, Math.max(0, catalogueWait - (Date.now() - documentStart)));
        };
        var integer = function (value) {
            if (value === null || value === undefined || !/^-?\d+$/.test(String(value).trim()))
                return null;
            return parseInt(value, 10);
        };
        var emptyFilters = function () {
            var filters = {};
            ["genres", "franchises", "collections", "companies", "game_modes", "age_ratings", "player_counts",
             "languages", "regions", "tags", "platforms"].forEach(function (name) {
                filters[name] = [];
            });
            return filters;
        };
        // Answers the rewritten text, or null when the server's answer stands.
        var rewrite = function (address, raw) {
            var plan = planFor(address);
            if (!plan)
                return null;
            try {
                var url = parse(address);
                if (plan === "platforms") {
                    var platforms = JSON.parse(raw);
                    if (!Array.isArray(platforms) || !catalogue.platform)
                        return null;
                    for (var i = 0; i < platforms.length; ++i) {
                        if (platforms[i] && String(platforms[i].id) === String(localId()))
                            return null;
                    }
                    platforms.push(catalogue.platform);
                    return JSON.stringify(platforms);
                }
                if (plan === "roms") {
                    var term = String(url.searchParams.get("search_term") || "").trim().toLowerCase();
                    var matching = catalogue.roms.filter(function (rom) {
                        if (!term)
                            return true;
                        return String(rom.name || "").toLowerCase().indexOf(term) >= 0 ||
                            String(rom.fs_name || "").toLowerCase().indexOf(term) >= 0;
                    });
                    var total = matching.length;
                    var limit = integer(url.searchParams.get("limit"));
                    var offset = integer(url.searchParams.get("offset"));
                    if (offset === null || offset < 0)
                        offset = 0;
                    if (limit === null || limit < 0)
                        limit = total;
                    var charIndex = {};
                    var ids = [];
                    matching.forEach(function (rom, position) {
                        ids.push(rom.id);
                        var name = String(rom.name || "");
                        if (name) {
                            var key = name.charAt(0).toLowerCase();
                            if (!(key in charIndex))
                                charIndex[key] = position;
                        }
                    });
                    return JSON.stringify({
                        items: matching.slice(offset, offset + limit), total: total, limit: limit, offset: offset,
                        char_index: charIndex, rom_id_index: ids, filter_values: emptyFilters()
                    });
                }
                var wanted = /^\/api\/roms\/(-\d+)$/.exec(url.pathname)[1];
                for (var r = 0; r < catalogue.roms.length; ++r) {
                    if (String(catalogue.roms[r].id) === wanted)
                        return JSON.stringify(catalogue.roms[r]);
                }
                return null;
            } catch (e) {
                post({ type: "local-platform-error", message: e && e.message ? e.message : String(e) });
                return null;
            }
        };

        // XMLHttpRequest: the answer is rewritten when it is read, whenever and by whomever.
        var proto = XMLHttpRequest.prototype;
        var originalOpen = proto.open;
        var originalSend = proto.send;
        proto.open = function (method, address) {
            this.__zarvoUrl = address;
            this.__zarvoMethod = method;
            this.__zarvoRewritten = undefined;
            this.__zarvoLocal = undefined;
            return originalOpen.apply(this, arguments);
        };
        // A request of a device route reads its answer from the page itself.
        var sendLocally = function (request) {
            var answer = deviceAnswer(request.__zarvoUrl, request.__zarvoMethod);
            request.__zarvoLocal = answer;
            // The answer is already made: reading it back is a GET whatever the page's method.
            originalOpen.call(request, "GET",
                "data:application/json;charset=utf-8," + encodeURIComponent(answer.text), true);
            originalSend.call(request);
        };
        proto.send = function () {
            var request = this;
            var args = arguments;
            var address = request.__zarvoUrl;
            var go = function () {
                if (isDeviceRoute(address))
                    sendLocally(request);
                else
                    originalSend.apply(request, args);
            };
            if (!mightNeed(address))
                return go();
            whenReady(function () {
                try {
                    go();
                } catch (e) {
                }
            }, address);
        };
        var describe = function (name) {
            return Object.getOwnPropertyDescriptor(proto, name);
        };
        var textGetter = describe("responseText");
        var responseGetter = describe("response");
        var statusGetter = describe("status");
        var rewrittenOf = function (request, raw) {
            if (request.__zarvoLocal || request.readyState !== 4 || typeof raw !== "string")
                return null;
            if (request.__zarvoRewritten === undefined || request.__zarvoRaw !== raw) {
                request.__zarvoRaw = raw;
                request.__zarvoRewritten = rewrite(request.__zarvoUrl, raw);
            }
            return request.__zarvoRewritten;
        };
        var rawText = function (request) {
            try {
                return textGetter.get.call(request);
            } catch (e) {
                return null;
            }
        };
        if (textGetter && textGetter.get) {
            Object.defineProperty(proto, "responseText", {
                configurable: true, enumerable: textGetter.enumerable,
                get: function () {
                    var raw = textGetter.get.call(this);
                    if (!this.__zarvoUrl)
                        return raw;
                    var changed = rewrittenOf(this, raw);
                    return changed === null ? raw : changed;
                }
            });
        }
        if (responseGetter && responseGetter.get) {
            Object.defineProperty(proto, "response", {
                configurable: true, enumerable: responseGetter.enumerable,
                get: function () {
                    var raw = responseGetter.get.call(this);
                    if (!this.__zarvoUrl || typeof raw !== "string")
                        return raw;
                    var changed = rewrittenOf(this, raw);
                    return changed === null ? raw : changed;
                }
            });
        }
        if (statusGetter && statusGetter.get) {
            Object.defineProperty(proto, "status", {
                configurable: true, enumerable: statusGetter.enumerable,
                get: function () {
                    var status = statusGetter.get.call(this);
                    if (this.__zarvoLocal && status !== 0)
                        return this.__zarvoLocal.status;
                    if (!this.__zarvoUrl || status === 200)
                        return status;
                    var plan = planFor(this.__zarvoUrl);
                    if (plan !== "roms" && plan !== "rom")
                        return status;
                    // Only an answer that was really replaced turns into a success.
                    var type = this.responseType;
                    if (type !== "" && type !== "text" && type !== "json")
                        return status;
                    var raw = type === "json" ? null : rawText(this);
                    return rewrittenOf(this, raw) !== null ? 200 : status;
                }
            });
        }

        if (typeof window.fetch === "function") {
            var originalFetch = window.fetch;
            window.fetch = function (input, init) {
                var address = typeof input === "string" ? input : (input && input.url) || String(input);
                var self = this;
                var args = arguments;
                var start = function () {
                    if (isDeviceRoute(address)) {
                        var method = (init && init.method) || (input && typeof input === "object" && input.method);
                        var answer = deviceAnswer(address, method);
                        return Promise.resolve(new Response(answer.text, {
                            status: answer.status, statusText: answer.status === 200 ? "OK" : "Not Found",
                            headers: { "Content-Type": "application/json" }
                        }));
                    }
                    return originalFetch.apply(self, args).then(function (response) {
                        if (!planFor(address))
                            return response;
                        return response.clone().text().then(function (raw) {
                            var changed = rewrite(address, raw);
                            if (changed === null)
                                return response;
                            return new Response(changed, {
                                status: 200, statusText: "OK", headers: { "Content-Type": "application/json" }
                            });
                        }, function () {
                            return response;
                        });
                    });
                };
                if (!mightNeed(address))
                    return start();
                return new Promise(function (resolve) {
                    whenReady(function () {
                        resolve(start());
                    }, address);
                });
            };
        }
        post({ type: "local-platform-installed" });
    } catch (e) {
        post({ type: "local-platform-error", message: e && e.message ? e.message : String(e) });
    }
})();
