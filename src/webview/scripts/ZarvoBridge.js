// The page bridge: sends every Play of the library to the host, adds Play buttons where the page
// offers none, reports page errors, and answers the page's gamepad queries from the host's pads.
// The play-route pattern arrives as %1 (a string literal, so its escapes survive).
(function () {
    var post = function (message) {
        try {
            window.chrome.webview.postMessage(message);
        } catch (e) {
        }
    };
    try {
        if (window.__zarvoBridgeInstalled)
            return;
        window.__zarvoBridgeInstalled = true;

        var playRoute = new RegExp(%1);
        var focusDebug = %4;
        var cardSelector = ".r-gc, .game-card";
        var injectedAttribute = "data-zarvo-play";
        var playSlots = [".r-gc__overlay-center", ".r-gc__overlay", ".append-inner-right"];
        var detailRoute = /\/(?:console\/)?rom\/(-?\d+)\/?$/;

        var sessionRunning = false;
        var hostPads = [];
        var hostPadsAnnounced = false;
        var lastAnnouncement = 0;
        var lastProbe = "";
        var missingDetailRow = -1;
        var engineGetGamepads = null;
        try {
            if (navigator.getGamepads)
                engineGetGamepads = navigator.getGamepads.bind(navigator);
        } catch (e) {
        }

        var pathOf = function (address) {
            if (!address)
                return "";
            var text = String(address);
            var scheme = text.indexOf("://");
            if (scheme >= 0) {
                var slash = text.indexOf("/", scheme + 3);
                text = slash >= 0 ? text.substring(slash) : "/";
            }
            var query = text.indexOf("?");
            if (query >= 0)
                text = text.substring(0, query);
            var hash = text.indexOf("#");
            if (hash >= 0)
                text = text.substring(0, hash);
            return text;
        };
        var matchPlayRoute = function (address) {
            var path = pathOf(address);
            if (!path)
                return null;
            var match = playRoute.exec(path);
            return match ? { romId: Number(match[1]), player: match[2] } : null;
        };
        // Ids of server games are positive; games kept only on this device count down from -2.
        var isGameId = function (id) {
            return typeof id === "number" && isFinite(id) && (id > 0 || id <= -2);
        };

        var launch = function (romId, player, via) {
            if (sessionRunning)
                post({ type: "play-suppressed", romId: Number(romId), via: via });
            else
                post({ type: "play", romId: Number(romId), player: player, via: via });
        };

        window.zarvo = {
            version: "%2",
            platform: "%3",
            play: function (romId, player) {
                launch(romId, player || "ejs", "api");
            }
        };

        var selfTest = playRoute.test("/console/rom/1/play") && playRoute.test("/rom/1/ejs") &&
            !playRoute.test("/rom/1") && !playRoute.test("/console/rom/1");
        post({ type: "bridge-ready", source: playRoute.source, selfTest: selfTest });

        // Failure reporting. The browser's own document for a load that failed says so at once:
        // on a busy device the engine's report of it can come late or not at all, and the host
        // looks on hearing it whether the server has gone.
        if (location.protocol === "chrome-error:")
            post({ type: "load-failed" });
        window.addEventListener("error", function (event) {
            post({
                type: "page-error",
                message: (event && event.message) || "unknown error",
                source: (event && event.filename) || "",
                line: (event && event.lineno) || 0
            });
        });
        window.addEventListener("unhandledrejection", function (event) {
            var reason = event ? event.reason : undefined;
            var text = reason && reason.message ? reason.message : (reason !== undefined && reason !== null ? String(reason) : "unknown");
            post({ type: "page-error", message: "unhandled promise rejection: " + text, source: "", line: 0 });
        });
        var describeArgument = function (value) {
            if (value instanceof Error)
                return String(value.message) + " | " + String(value.stack || "").substring(0, 400);
            if (value !== null && typeof value === "object") {
                try {
                    return String(JSON.stringify(value)).substring(0, 400);
                } catch (e) {
                    return "[object]";
                }
            }
            return String(value);
        };
        ["error", "warn"].forEach(function (level) {
            var console_ = window.console || {};
            var previous = console_[level];
            console_[level] = function () {
                try {
                    var parts = [];
                    for (var i = 0; i < arguments.length; ++i)
                        parts.push(describeArgument(arguments[i]));
                    post({ type: "page-console", level: level, message: parts.join(" ").substring(0, 900) });
                } catch (e) {
                }
                if (typeof previous === "function")
                    return previous.apply(console_, arguments);
            };
        });

        // Play sources: links, history changes, back and forward. Each ends in launch().
        var interceptPlayLink = function (event) {
            var node = event.target;
            while (node && !(node.tagName === "A" && node.hasAttribute && node.hasAttribute("href")))
                node = node.parentElement;
            if (!node)
                return;
            var route = matchPlayRoute(node.getAttribute("href"));
            if (!route)
                return;
            event.preventDefault();
            event.stopImmediatePropagation();
            event.stopPropagation();
            launch(route.romId, route.player, "click");
        };
        var interceptPlayHistory = function (kind) {
            var original = history[kind];
            history[kind] = function (state, title, address) {
                if (address !== undefined && address !== null) {
                    var route = matchPlayRoute(String(address));
                    if (route) {
                        post({ type: "navigation-swallowed", kind: kind, url: String(address) });
                        launch(route.romId, route.player, kind);
                        return;
                    }
                }
                return original.apply(history, arguments);
            };
        };
        var interceptPlayPopState = function () {
            var route = matchPlayRoute(location.pathname);
            if (!route)
                return;
            history.back();
            launch(route.romId, route.player, "popstate");
        };
        document.addEventListener("click", interceptPlayLink, true);
        ["pushState", "replaceState"].forEach(interceptPlayHistory);
        window.addEventListener("popstate", interceptPlayPopState);

        // Injected Play buttons.
        var hasPlayMarker = function (root, ignoreInjected) {
            var markers = root.querySelectorAll("[class*='action-play'], .mdi-play");
            for (var i = 0; i < markers.length; ++i) {
                if (ignoreInjected && markers[i].closest("[" + injectedAttribute + "]"))
                    continue;
                return true;
            }
            return false;
        };
        var cardRomId = function (card) {
            var attribute = card.getAttribute("data-rom-id");
            if (attribute && /^-?\d+$/.test(attribute))
                return Number(attribute);
            var own = card.getAttribute("href");
            var match = own ? detailRoute.exec(pathOf(own)) : null;
            if (match)
                return Number(match[1]);
            var links = card.querySelectorAll("a[href]");
            for (var i = 0; i < links.length; ++i) {
                match = detailRoute.exec(pathOf(links[i].getAttribute("href")));
                if (match)
                    return Number(match[1]);
            }
            return -1;
        };
        var restyle = function (clone, template) {
            if (String(template.getAttribute("class") || "").indexOf("r-v2-game-btn") >= 0)
                clone.setAttribute("class", "r-v2-game-btn r-v2-game-btn--default r-v2-game-btn--emphasized r-v2-game-btn--action-play");
            var icon = clone.querySelector("i");
            if (icon) {
                var classes = String(icon.getAttribute("class") || "").split(/\s+/).filter(function (name) {
                    return name && name.indexOf("mdi-") !== 0;
                });
                classes.push("mdi-play");
                icon.setAttribute("class", classes.join(" "));
            }
            clone.setAttribute("aria-label", "Play");
            clone.setAttribute("title", "Play in Zarvo");
            ["id", "disabled", "aria-disabled", "aria-haspopup", "aria-expanded"].forEach(function (name) {
                clone.removeAttribute(name);
            });
            var tooltip = clone.querySelector(".r-tooltip-anchor");
            if (tooltip && tooltip.parentNode)
                tooltip.parentNode.removeChild(tooltip);
        };
        var playFromInjectedButton = function (button, via, event) {
            event.preventDefault();
            event.stopImmediatePropagation();
            event.stopPropagation();
            var id = Number(button.getAttribute(injectedAttribute));
            if (isGameId(id))
                launch(id, "native", via);
        };
        var armButton = function (button, romId, via) {
            button.setAttribute(injectedAttribute, String(romId));
            button.addEventListener("click", function (event) {
                playFromInjectedButton(button, via, event);
            }, true);
        };
        // A slot of the card may reach past its edge or lie under another of its bars: the button
        // then moves to the card's own corner, so that a click on it is a click on it alone.
        var keepInsideCard = function (card, button) {
            var c = card.getBoundingClientRect();
            var b = button.getBoundingClientRect();
            var x = b.left + b.width / 2;
            var y = b.top + b.height / 2;
            if (b.width === 0 || b.height === 0 || x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight)
                return;
            var hit = document.elementFromPoint(x, y);
            var inside = b.left >= c.left && b.right <= c.right && b.top >= c.top && b.bottom <= c.bottom;
            if (inside && hit && (hit === button || button.contains(hit)))
                return;
            if (getComputedStyle(card).position === "static")
                card.style.position = "relative";
            button.style.position = "absolute";
            button.style.left = "8px";
            button.style.top = "8px";
            button.style.margin = "0";
            button.style.zIndex = "2147482000";
            card.appendChild(button);
        };
        var decorateCard = function (card) {
            try {
                var existing = card.querySelector("[" + injectedAttribute + "]");
                if (existing) {
                    keepInsideCard(card, existing);
                    return;
                }
                if (hasPlayMarker(card, false))
                    return;
                var slot = null;
                for (var i = 0; i < playSlots.length && !slot; ++i)
                    slot = card.querySelector(playSlots[i]);
                var romId = cardRomId(card);
                if (!slot || !isGameId(romId))
                    return;
                var template = card.querySelector(".r-v2-game-btn:not([aria-haspopup])") ||
                    card.querySelector("button:not([aria-haspopup])");
                if (!template)
                    return;
                var clone = template.cloneNode(true);
                restyle(clone, template);
                armButton(clone, romId, "card");
                slot.appendChild(clone);
                keepInsideCard(card, clone);
            } catch (e) {
            }
        };
        var outsideCards = function (element) {
            return !element.closest(cardSelector) && !element.hasAttribute(injectedAttribute);
        };
        var firstOutsideCards = function (selector) {
            var found = document.querySelectorAll(selector);
            for (var i = 0; i < found.length; ++i) {
                if (outsideCards(found[i]))
                    return found[i];
            }
            return null;
        };
        var detailTemplate = function () {
            var template = firstOutsideCards(".r-v2-game-btn[class*='action-download']:not([" + injectedAttribute + "])") ||
                firstOutsideCards(".r-v2-game-btn:not([aria-haspopup]):not([" + injectedAttribute + "])");
            if (template)
                return template;
            var icons = document.querySelectorAll(".mdi-download, .mdi-tray-arrow-down");
            for (var i = 0; i < icons.length; ++i) {
                var owner = icons[i].closest("button, a[role=button], [role=button]");
                if (owner && !owner.hasAttribute(injectedAttribute) && !owner.closest(cardSelector))
                    return owner;
            }
            return null;
        };
        var relabel = function (clone) {
            var walk = function (node) {
                for (var child = node.firstChild; child; child = child.nextSibling) {
                    if (child.nodeType === 3 && /\S/.test(child.nodeValue)) {
                        child.nodeValue = "Play";
                        return true;
                    }
                    if (child.nodeType === 1 && !/icon|mdi/i.test(String(child.getAttribute("class") || "")) && walk(child))
                        return true;
                }
                return false;
            };
            walk(clone);
        };
        var decorateDetail = function () {
            try {
                var match = detailRoute.exec(location.pathname);
                if (!match) {
                    missingDetailRow = -1;
                    return;
                }
                var romId = Number(match[1]);
                var template = detailTemplate();
                if (!template || !template.parentElement) {
                    if (missingDetailRow !== romId) {
                        missingDetailRow = romId;
                        post({ type: "detail-play-missing", romId: romId, reason: "no-template" });
                    }
                    return;
                }
                missingDetailRow = -1;
                var row = template.parentElement;
                var injected = row.querySelectorAll("[" + injectedAttribute + "]");
                var removeInjected = function () {
                    for (var i = 0; i < injected.length; ++i) {
                        if (injected[i].parentNode)
                            injected[i].parentNode.removeChild(injected[i]);
                    }
                };
                if (hasPlayMarker(row, true)) {
                    removeInjected();
                    return;
                }
                for (var i = 0; i < injected.length; ++i) {
                    if (injected[i].getAttribute(injectedAttribute) === String(romId))
                        return;
                }
                removeInjected();
                if (!isGameId(romId))
                    return;
                var clone = template.cloneNode(true);
                restyle(clone, template);
                relabel(clone);
                if (clone.tagName === "A") {
                    clone.removeAttribute("href");
                    clone.setAttribute("role", "button");
                    clone.setAttribute("tabindex", "0");
                }
                armButton(clone, romId, "detail");
                row.insertBefore(clone, row.firstChild);
            } catch (e) {
            }
        };
        var resync = function () {
            decorateDetail();
            var cards = document.querySelectorAll(cardSelector);
            for (var i = 0; i < cards.length; ++i)
                decorateCard(cards[i]);
            try {
                if (typeof window.__zarvoOverlayReattach === "function")
                    window.__zarvoOverlayReattach();
            } catch (e) {
            }
            try {
                if (typeof window.__zarvoUpdateReattach === "function")
                    window.__zarvoUpdateReattach();
            } catch (e) {
            }
        };
        setInterval(resync, 750);
        window.addEventListener("popstate", resync);
        if (document.readyState === "loading")
            document.addEventListener("DOMContentLoaded", resync);
        else
            resync();
        document.addEventListener("mouseover", function (event) {
            var card = event.target && event.target.closest ? event.target.closest(cardSelector) : null;
            if (card)
                decorateCard(card);
        }, true);

        // A document the library cannot be in (a file, a record, an error answer) replaces the
        // whole view: it always gets a way back, by a button and by the keys a browser offers.
        var isPage = function () {
            var type = String(document.contentType || "text/html");
            return type === "text/html" || type === "application/xhtml+xml";
        };
        var backToLibrary = function () {
            if (history.length > 1)
                history.back();
            else
                location.assign(location.origin + "/");
        };
        var offerWayBack = function () {
            if (isPage() || !document.body || document.getElementById("zarvo-way-back"))
                return;
            var button = document.createElement("button");
            button.id = "zarvo-way-back";
            button.textContent = "Back to the library";
            button.setAttribute("style", "position:fixed;left:16px;top:16px;z-index:2147483000;" +
                "font:15px system-ui,sans-serif;padding:10px 16px;color:#fff;background:#5c8ae6;" +
                "border:0;border-radius:6px");
            button.addEventListener("click", backToLibrary);
            document.body.appendChild(button);
            button.focus();
        };
        if (document.readyState === "loading")
            document.addEventListener("DOMContentLoaded", offerWayBack);
        else
            offerWayBack();
        var editable = function (node) {
            return !!node && (node.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(node.tagName || ""));
        };
        document.addEventListener("keydown", function (event) {
            var back = (event.altKey && event.key === "ArrowLeft") || event.key === "BrowserBack" ||
                (event.key === "Backspace" && !isPage() && !editable(event.target));
            if (!back)
                return;
            event.preventDefault();
            backToLibrary();
        }, true);

        // Escape closes the launch panel with an action the panel itself offers, or asks to exit.
        document.addEventListener("keydown", function (event) {
            if (event.key !== "Escape")
                return;
            var job = null;
            try {
                if (typeof window.__zarvoOverlayJob === "function")
                    job = window.__zarvoOverlayJob();
            } catch (e) {
            }
            if (!job) {
                post({ type: "exit" });
                return;
            }
            event.preventDefault();
            event.stopImmediatePropagation();
            event.stopPropagation();
            var action = job.error ? "dismiss" : "cancel";
            var offered = Array.isArray(job.actions) ? job.actions : [];
            if (offered.indexOf(action) >= 0)
                post({ type: "launch-action", action: action, romId: job.romId, argument: "" });
        }, true);

        // Gamepads as the page sees them.
        var padList = function () {
            if (sessionRunning)
                return [];
            if (hostPads.length > 0)
                return hostPads.slice();
            try {
                return engineGetGamepads ? engineGetGamepads() || [] : [];
            } catch (e) {
                return [];
            }
        };
        try {
            Object.defineProperty(navigator, "getGamepads", { configurable: true, writable: true, value: padList });
        } catch (e) {
            post({ type: "bridge-error", message: "gamepad shim: " + (e && e.message ? e.message : String(e)) });
        }
        var now = function () {
            return window.performance && performance.now ? performance.now() : Date.now();
        };
        var makePad = function (index, id) {
            var buttons = [];
            for (var i = 0; i < 17; ++i)
                buttons.push({ pressed: false, touched: false, value: 0 });
            return {
                index: index, id: id, connected: true, mapping: "standard", axes: [0, 0, 0, 0],
                buttons: buttons, timestamp: now(), vibrationActuator: null, hapticActuators: []
            };
        };
        var announce = function (pad) {
            lastAnnouncement = Date.now();
            var event = null;
            try {
                event = new GamepadEvent("gamepadconnected", { gamepad: pad });
            } catch (e) {
                event = null;
            }
            if (!event) {
                event = document.createEvent("Event");
                event.initEvent("gamepadconnected", false, false);
                try {
                    Object.defineProperty(event, "gamepad", { value: pad });
                } catch (e) {
                }
            }
            window.dispatchEvent(event);
        };
        var numberAt = function (list, i) {
            var value = list && typeof list[i] === "number" && isFinite(list[i]) ? list[i] : 0;
            return value;
        };
        var updatePads = function (message) {
            var pads = Array.isArray(message.pads) ? message.pads : [];
            if (pads.length !== hostPads.length) {
                hostPads = pads.map(function (pad, i) {
                    return makePad(i, pad && typeof pad.id === "string" ? pad.id : "Zarvo Controller");
                });
            }
            pads.forEach(function (source, i) {
                var pad = hostPads[i];
                source = source || {};
                for (var b = 0; b < 17; ++b) {
                    var value = numberAt(source.buttons, b);
                    pad.buttons[b].value = value;
                    pad.buttons[b].pressed = value >= 0.5;
                    pad.buttons[b].touched = value >= 0.5;
                }
                for (var a = 0; a < 4; ++a)
                    pad.axes[a] = numberAt(source.axes, a);
                if (typeof source.id === "string")
                    pad.id = source.id;
                pad.timestamp = now();
            });
            if (hostPads.length === 0) {
                hostPadsAnnounced = false;
            } else if (!hostPadsAnnounced) {
                hostPadsAnnounced = true;
                announce(hostPads[0]);
            }
        };
        setInterval(function () {
            try {
                var root = document.documentElement;
                if (!root || !root.hasAttribute("data-input") || root.getAttribute("data-input") === "pad")
                    return;
                if (Date.now() - lastAnnouncement < 1000)
                    return;
                var pads = navigator.getGamepads() || [];
                for (var i = 0; i < pads.length; ++i) {
                    var pad = pads[i];
                    if (!pad)
                        continue;
                    var active = false;
                    for (var b = 0; b < pad.buttons.length && !active; ++b)
                        active = !!pad.buttons[b].pressed;
                    for (var a = 0; a < pad.axes.length && !active; ++a)
                        active = Math.abs(pad.axes[a]) > 0.5;
                    if (active) {
                        announce(pad);
                        return;
                    }
                }
            } catch (e) {
            }
        }, 150);

        if (focusDebug) {
            setInterval(function () {
                try {
                    var engineCount = -1;
                    try {
                        engineCount = engineGetGamepads ? Array.prototype.filter.call(engineGetGamepads() || [], Boolean).length : 0;
                    } catch (e) {
                        engineCount = -1;
                    }
                    var active = document.activeElement;
                    var describe = "(none)";
                    if (active) {
                        describe = active.tagName.toLowerCase() + (active.id ? "#" + active.id : "");
                        if (typeof active.className === "string" && active.className.trim())
                            describe += "." + active.className.trim().split(/\s+/).join(".");
                        describe = describe.substring(0, 160);
                    }
                    var style = active ? getComputedStyle(active) : null;
                    var probe = JSON.stringify({
                        type: "focus-probe",
                        hasFocus: document.hasFocus(),
                        secure: !!window.isSecureContext,
                        hasNativeApi: !!engineGetGamepads,
                        padsFromEngine: engineCount,
                        padsFromHost: hostPads.length,
                        modality: document.documentElement ? document.documentElement.getAttribute("data-input") : null,
                        active: describe,
                        matchesFocus: !!document.querySelector(":focus"),
                        matchesFocusVisible: !!document.querySelector(":focus-visible"),
                        outline: style ? style.outlineStyle + " " + style.outlineWidth : "",
                        boxShadow: style ? String(style.boxShadow).substring(0, 120) : ""
                    });
                    if (probe !== lastProbe) {
                        lastProbe = probe;
                        post(JSON.parse(probe));
                    }
                } catch (e) {
                }
            }, 500);
        }

        // Host messages.
        window.chrome.webview.addEventListener("message", function (event) {
            var message = event ? event.data : null;
            if (!message || typeof message !== "object")
                return;
            if (message.type === "gamepad") {
                if (!sessionRunning)
                    updatePads(message);
                return;
            }
            if (message.type === "session") {
                var running = !!message.running;
                if (running && !sessionRunning) {
                    hostPads = [];
                    hostPadsAnnounced = false;
                }
                sessionRunning = running;
                return;
            }
            window.__zarvoLastHostMessage = message;
            try {
                window.dispatchEvent(new CustomEvent("zarvo-host-message", { detail: message }));
            } catch (e) {
            }
        });
    } catch (e) {
        post({ type: "bridge-error", message: e && e.message ? e.message : String(e) });
    }
})();
