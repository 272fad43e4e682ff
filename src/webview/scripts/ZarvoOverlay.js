// Draws the launch panel and the download toasts from the host's launch snapshots. Every snapshot
// is complete, so the page keeps nothing but the last one and the elements built from it.
(function () {
    var post = function (message) {
        try {
            window.chrome.webview.postMessage(message);
        } catch (e) {
        }
    };
    try {
        if (window.__zarvoOverlayInstalled)
            return;
        window.__zarvoOverlayInstalled = true;

        var labels = {
            "cancel": "Cancel",
            "retry": "Try again",
            "dismiss": "Close",
            "sign-in": "Sign in",
            "manage-cache": "Manage storage",
            "play": "Play now",
            "choose-core": "Choose an emulator",
            "keep-local-save": "Keep this device's save",
            "use-cloud-save": "Use cloud save"
        };
        var reducedMotion = false;
        try {
            reducedMotion = !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
        } catch (e) {
        }

        var snapshot = null;
        var panel = null;
        var toastBox = null;
        var toastElements = {};

        var text = function (element, value) {
            var wanted = value === undefined || value === null ? "" : String(value);
            if (element.textContent !== wanted)
                element.textContent = wanted;
        };
        var make = function (tag, className, parent) {
            var element = document.createElement(tag);
            if (className)
                element.className = className;
            if (parent)
                parent.appendChild(element);
            return element;
        };
        // The backdrop and scrim are fixed, not placed in the panel: focusing a button scrolls the
        // panel's content, and they must keep covering the whole screen.
        var ensureStyle = function () {
            if (document.getElementById("zarvo-overlay-style"))
                return;
            var style = document.createElement("style");
            style.id = "zarvo-overlay-style";
            style.textContent = [
                "#zarvo-overlay{position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;justify-content:center;background:#0d0d12;color:#f5f5f7;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;opacity:0;transition:opacity .18s ease;--zarvo-accent:#7c5cff;overflow:hidden}",
                "#zarvo-overlay.is-shown{opacity:1}",
                "#zarvo-overlay.no-motion{transition:none}",
                "#zarvo-overlay .zarvo-backdrop{position:fixed;inset:-8%;background-size:cover;background-position:center;transform:scale(1.1);filter:blur(42px) saturate(140%);opacity:.55}",
                "#zarvo-overlay .zarvo-scrim{position:fixed;inset:0;background:radial-gradient(ellipse at center,rgba(0,0,0,.35) 0%,rgba(0,0,0,.88) 100%)}",
                "#zarvo-overlay .zarvo-column{position:relative;width:min(760px,86vw);max-height:88vh;display:flex;flex-direction:column;gap:28px}",
                "#zarvo-overlay .zarvo-head{display:flex;gap:24px;align-items:flex-end}",
                "#zarvo-overlay .zarvo-art{flex:none;width:168px;aspect-ratio:3/4;border-radius:10px;background:#24242e center/cover no-repeat}",
                "#zarvo-overlay .zarvo-title{font-size:30px;font-weight:700}",
                "#zarvo-overlay .zarvo-platform{font-size:15px;opacity:.72;margin-top:4px}",
                "#zarvo-overlay .zarvo-summary{font-size:14px;opacity:.6;margin-top:8px;display:-webkit-box;-webkit-line-clamp:3;-webkit-box-orient:vertical;overflow:hidden}",
                "#zarvo-overlay .zarvo-status{font-size:17px;font-weight:600}",
                "#zarvo-overlay .zarvo-detail{font-size:14px;opacity:.66;margin-top:4px}",
                "#zarvo-overlay .zarvo-bar,.zarvo-toast .zarvo-bar{position:relative;height:6px;border-radius:999px;background:rgba(255,255,255,.14);overflow:hidden;margin-top:14px}",
                "#zarvo-overlay .zarvo-fill,.zarvo-toast .zarvo-fill{height:100%;width:0;border-radius:999px;background:var(--zarvo-accent);transition:width .25s ease}",
                "#zarvo-overlay .zarvo-bar.is-indeterminate .zarvo-fill{position:absolute;width:35%;animation:zarvo-slide 1.15s linear infinite}",
                "#zarvo-overlay.no-motion .zarvo-bar.is-indeterminate .zarvo-fill{width:100%;opacity:.5;animation:none}",
                "@keyframes zarvo-slide{from{transform:translateX(-110%)}to{transform:translateX(320%)}}",
                "#zarvo-overlay .zarvo-numbers{display:flex;gap:14px;font-size:13px;opacity:.6;margin-top:8px;font-variant-numeric:tabular-nums}",
                "#zarvo-overlay .zarvo-error-title{font-size:24px;font-weight:700}",
                "#zarvo-overlay .zarvo-error-detail{font-size:15px;opacity:.7;margin-top:6px;white-space:pre-wrap}",
                "#zarvo-overlay .zarvo-cores,#zarvo-overlay .zarvo-buttons{display:flex;flex-wrap:wrap;gap:10px;margin-top:14px}",
                "#zarvo-overlay .zarvo-choices{display:flex;gap:14px;margin-top:14px}",
                "#zarvo-overlay .zarvo-choice{flex:1;display:flex;gap:10px;padding:14px;border-radius:10px;background:rgba(255,255,255,.08);font-size:14px}",
                "#zarvo-overlay .zarvo-symbol{font-size:22px}",
                ".zarvo-btn{border:0;border-radius:8px;padding:11px 20px;font:600 14px system-ui,-apple-system,sans-serif;color:#fff;background:rgba(255,255,255,.13);cursor:pointer}",
                ".zarvo-btn:hover{background:rgba(255,255,255,.22)}",
                ".zarvo-btn.is-primary{background:var(--zarvo-accent)}",
                ".zarvo-btn:focus,.zarvo-btn:focus-visible{outline:2px solid var(--zarvo-accent);outline-offset:2px}",
                "#zarvo-toasts{position:fixed;right:24px;bottom:88px;z-index:2147483646;display:flex;flex-direction:column;gap:10px;width:min(360px,80vw);--zarvo-accent:#7c5cff;font-family:system-ui,-apple-system,sans-serif}",
                ".zarvo-toast{display:flex;gap:12px;align-items:center;padding:12px;border-radius:12px;background:#16161d;color:#f5f5f7;border:1px solid rgba(255,255,255,.09)}",
                ".zarvo-toast .zarvo-art{flex:none;width:40px;height:54px;border-radius:6px;background:#24242e center/cover no-repeat}",
                ".zarvo-toast .zarvo-body{flex:1;min-width:0}",
                ".zarvo-toast .zarvo-name{font-size:13px;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}",
                ".zarvo-toast .zarvo-line{font-size:12px;opacity:.62;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}",
                ".zarvo-toast .zarvo-bar{height:4px;margin-top:6px}",
                ".zarvo-toast .zarvo-group{display:flex;gap:6px}",
                ".zarvo-toast .zarvo-small{width:28px;height:28px;border:0;border-radius:6px;color:#fff;background:rgba(255,255,255,.13);cursor:pointer;padding:0;font-size:14px}",
                "[hidden]{display:none !important}"
            ].join("\n");
            (document.head || document.documentElement).appendChild(style);
        };
        var accent = function (target) {
            try {
                var source = document.querySelector(".r-gc") || document.querySelector(".v-application") || document.body;
                var value = source ? getComputedStyle(source).getPropertyValue("--r-color-brand-primary").trim() : "";
                if (value)
                    target.style.setProperty("--zarvo-accent", value);
            } catch (e) {
            }
        };
        var coverOf = function (job) {
            try {
                var holder = document.querySelector("[data-rom-id='" + String(Number(job.romId)) + "'] img");
                if (holder && holder.currentSrc)
                    return holder.currentSrc;
            } catch (e) {
            }
            return job.cover ? String(job.cover).replace(/ /g, "%20") : "";
        };
        var setCover = function (element, address) {
            var wanted = address ? "url(\"" + address.replace(/"/g, "\\\"") + "\")" : "none";
            if (element.__zarvoCover !== wanted) {
                element.__zarvoCover = wanted;
                element.style.backgroundImage = wanted;
            }
        };
        var percentOf = function (job) {
            var value = typeof job.progress === "number" && isFinite(job.progress) ? job.progress : 0;
            return Math.round(Math.min(1, Math.max(0, value)) * 100);
        };
        var actionMessage = function (action, romId, argument) {
            post({ type: "launch-action", action: action, romId: romId, argument: argument || "" });
        };

        // Drawn rather than typed: fonts on the device may lack the floppy-disk symbol.
        var floppy = function () {
            var ns = "http://www.w3.org/2000/svg";
            var svg = document.createElementNS(ns, "svg");
            svg.setAttribute("class", "zarvo-symbol");
            svg.setAttribute("viewBox", "0 0 24 24");
            svg.setAttribute("width", "22");
            svg.setAttribute("height", "22");
            var shape = function (tag, attributes) {
                var element = document.createElementNS(ns, tag);
                Object.keys(attributes).forEach(function (name) {
                    element.setAttribute(name, attributes[name]);
                });
                svg.appendChild(element);
            };
            shape("path", { d: "M4 3h13l4 4v14H4z", fill: "none", stroke: "currentColor", "stroke-width": "1.8", "stroke-linejoin": "round" });
            shape("rect", { x: "7", y: "3.5", width: "9", height: "5", fill: "currentColor" });
            shape("rect", { x: "7", y: "13", width: "11", height: "7", rx: "1", fill: "none", stroke: "currentColor", "stroke-width": "1.6" });
            return svg;
        };
        var buildPanel = function () {
            ensureStyle();
            var root = make("div", reducedMotion ? "no-motion" : "");
            root.id = "zarvo-overlay";
            accent(root);
            var parts = { root: root, acknowledged: false, acknowledgedRomId: "", wasFailed: false, rowSignature: null };
            parts.backdrop = make("div", "zarvo-backdrop", root);
            make("div", "zarvo-scrim", root);
            var column = make("div", "zarvo-column", root);
            var head = make("div", "zarvo-head", column);
            parts.art = make("div", "zarvo-art", head);
            var titles = make("div", "zarvo-titles", head);
            parts.title = make("div", "zarvo-title", titles);
            parts.platform = make("div", "zarvo-platform", titles);
            parts.summary = make("div", "zarvo-summary", titles);
            parts.progress = make("div", "zarvo-progress", column);
            parts.status = make("div", "zarvo-status", parts.progress);
            parts.detail = make("div", "zarvo-detail", parts.progress);
            parts.bar = make("div", "zarvo-bar", parts.progress);
            parts.fill = make("div", "zarvo-fill", parts.bar);
            var numbers = make("div", "zarvo-numbers", parts.progress);
            parts.bytes = make("span", "zarvo-bytes", numbers);
            parts.rate = make("span", "zarvo-rate", numbers);
            parts.eta = make("span", "zarvo-eta", numbers);
            parts.failure = make("div", "zarvo-failure", column);
            parts.failure.hidden = true;
            parts.errorTitle = make("div", "zarvo-error-title", parts.failure);
            parts.errorDetail = make("div", "zarvo-error-detail", parts.failure);
            parts.cores = make("div", "zarvo-cores", parts.failure);
            parts.choice = make("div", "zarvo-save-choice", column);
            parts.choice.hidden = true;
            parts.choiceTitle = make("div", "zarvo-status", parts.choice);
            parts.choiceDetail = make("div", "zarvo-detail", parts.choice);
            var choices = make("div", "zarvo-choices", parts.choice);
            var cloud = make("div", "zarvo-choice", choices);
            text(make("span", "zarvo-symbol", cloud), "\u2601");
            parts.remote = make("span", "zarvo-remote", cloud);
            var device = make("div", "zarvo-choice", choices);
            device.appendChild(floppy());
            parts.local = make("span", "zarvo-local", device);
            parts.buttons = make("div", "zarvo-buttons", column);
            document.body.appendChild(root);
            requestAnimationFrame(function () {
                requestAnimationFrame(function () {
                    root.classList.add("is-shown");
                });
            });
            return parts;
        };
        var rebuildButtons = function (job) {
            var actions = Array.isArray(job.actions) ? job.actions : [];
            var signature = actions.join(",") + "|" + String(job.romId);
            if (panel.rowSignature === signature)
                return;
            panel.rowSignature = signature;
            while (panel.buttons.firstChild)
                panel.buttons.removeChild(panel.buttons.firstChild);
            var romId = job.romId;
            actions.forEach(function (action, index) {
                if (action === "choose-core")
                    return;
                var button = make("button", "zarvo-btn", panel.buttons);
                button.type = "button";
                button.setAttribute("data-action", action);
                if (index === 0 && action !== "cancel")
                    button.classList.add("is-primary");
                text(button, labels[action] || action);
                button.addEventListener("click", function () {
                    actionMessage(action, romId, "");
                });
            });
            var first = panel.buttons.querySelector("button");
            if (first) {
                try {
                    first.focus();
                } catch (e) {
                }
            }
        };
        var rebuildCores = function (job, cores) {
            // The game is part of the signature: a row kept from another game would start that game.
            var offered = Array.isArray(job.actions) && job.actions.indexOf("choose-core") >= 0;
            var signature = "cores:" + (offered ? cores.join(",") : "") + "|" + String(job.romId);
            if (panel.cores.__zarvoSignature === signature)
                return;
            panel.cores.__zarvoSignature = signature;
            while (panel.cores.firstChild)
                panel.cores.removeChild(panel.cores.firstChild);
            if (!offered)
                return;
            var romId = job.romId;
            cores.forEach(function (core) {
                var button = make("button", "zarvo-btn", panel.cores);
                button.type = "button";
                button.setAttribute("data-core", String(core));
                text(button, core);
                button.addEventListener("click", function () {
                    actionMessage("choose-core", romId, String(core));
                });
            });
        };
        var updatePanel = function (job) {
            var cover = coverOf(job);
            setCover(panel.backdrop, cover);
            setCover(panel.art, cover);
            text(panel.title, job.name);
            text(panel.platform, job.platform);
            text(panel.summary, job.summary);
            panel.summary.hidden = !job.summary;
            var failed = !!job.error;
            var choosing = !failed && !!job.saveChoice;
            panel.progress.hidden = failed || choosing;
            panel.failure.hidden = !failed;
            panel.choice.hidden = !choosing;
            if (choosing) {
                text(panel.choiceTitle, "Which save should be used?");
                text(panel.choiceDetail, job.detail);
                text(panel.remote, job.saveChoice.remote);
                text(panel.local, job.saveChoice.local);
            }
            if (failed) {
                text(panel.errorTitle, job.error.title);
                text(panel.errorDetail, job.error.detail);
                rebuildCores(job, Array.isArray(job.error.cores) ? job.error.cores : []);
            } else {
                text(panel.status, job.status);
                text(panel.detail, job.detail);
                var indeterminate = job.indeterminate === true;
                panel.bar.classList.toggle("is-indeterminate", indeterminate);
                var percent = percentOf(job);
                panel.fill.style.width = indeterminate ? "" : percent + "%";
                var bytes = "";
                if (typeof job.received === "number" && job.received >= 0 && typeof job.total === "number" && job.total > 0)
                    bytes = String(job.receivedText || "") + " of " + String(job.totalText || "");
                else if (!indeterminate)
                    bytes = percent + "%";
                text(panel.bytes, bytes);
                text(panel.rate, job.rateText);
                text(panel.eta, job.etaText ? job.etaText + " left" : "");
            }
            rebuildButtons(job);
            // A panel that shows another game, or leaves a failure for a new try, is a new
            // appearance: the host waits for its acknowledgement again.
            var leftFailure = panel.wasFailed && !failed;
            panel.wasFailed = failed;
            if (!panel.acknowledged || panel.acknowledgedRomId !== String(job.romId) || leftFailure) {
                panel.acknowledged = true;
                panel.acknowledgedRomId = String(job.romId);
                post({ type: "overlay-ack", seq: snapshot.seq, romId: job.romId });
            }
        };
        var takeDown = function () {
            if (!panel)
                return;
            var root = panel.root;
            panel = null;
            root.classList.remove("is-shown");
            var remove = function () {
                if (root.parentNode)
                    root.parentNode.removeChild(root);
            };
            if (reducedMotion)
                remove();
            else
                setTimeout(remove, 200);
        };

        var drawToasts = function (jobs) {
            if (jobs.length === 0) {
                if (toastBox && toastBox.parentNode)
                    toastBox.parentNode.removeChild(toastBox);
                toastBox = null;
                toastElements = {};
                return;
            }
            if (!toastBox || !document.body.contains(toastBox)) {
                ensureStyle();
                toastBox = make("div", "");
                toastBox.id = "zarvo-toasts";
                accent(toastBox);
                document.body.appendChild(toastBox);
                toastElements = {};
            }
            var listed = {};
            jobs.forEach(function (job) {
                var key = String(job.romId);
                listed[key] = true;
                var toast = toastElements[key];
                if (!toast) {
                    toast = { root: make("div", "zarvo-toast", toastBox) };
                    toast.root.setAttribute("data-zarvo-toast", key);
                    toast.art = make("div", "zarvo-art", toast.root);
                    var body = make("div", "zarvo-body", toast.root);
                    toast.name = make("div", "zarvo-name", body);
                    toast.line = make("div", "zarvo-line", body);
                    toast.bar = make("div", "zarvo-bar", body);
                    toast.fill = make("div", "zarvo-fill", toast.bar);
                    toast.group = make("div", "zarvo-group", toast.root);
                    toastElements[key] = toast;
                }
                setCover(toast.art, coverOf(job));
                text(toast.name, job.name);
                text(toast.line, job.error ? job.error.title : job.status);
                var determinate = job.indeterminate !== true && !job.error && job.state !== "Done" && job.state !== "Queued";
                toast.bar.hidden = !determinate;
                if (determinate)
                    toast.fill.style.width = percentOf(job) + "%";
                var actions = Array.isArray(job.actions) ? job.actions : [];
                var signature = actions.join(",");
                if (toast.signature !== signature) {
                    toast.signature = signature;
                    while (toast.group.firstChild)
                        toast.group.removeChild(toast.group.firstChild);
                    var romId = job.romId;
                    actions.forEach(function (action) {
                        var button = make("button", "zarvo-small", toast.group);
                        button.type = "button";
                        button.setAttribute("data-action", action);
                        button.title = labels[action] || action;
                        text(button, action === "play" ? "\u25B6" : action === "retry" ? "\u21BB" : "\u2715");
                        button.addEventListener("click", function () {
                            if (action === "play")
                                post({ type: "play", romId: romId, player: "native", via: "toast" });
                            else
                                actionMessage(action, romId, "");
                        });
                    });
                }
            });
            Object.keys(toastElements).forEach(function (key) {
                if (listed[key])
                    return;
                var gone = toastElements[key].root;
                if (gone.parentNode)
                    gone.parentNode.removeChild(gone);
                delete toastElements[key];
            });
        };

        var draw = function () {
            if (!snapshot || !document.body)
                return;
            var job = snapshot.overlay;
            if (job && typeof job === "object") {
                if (!panel)
                    panel = buildPanel();
                updatePanel(job);
            } else {
                takeDown();
            }
            drawToasts(Array.isArray(snapshot.toasts) ? snapshot.toasts : []);
        };

        window.addEventListener("zarvo-host-message", function (event) {
            var message = event ? event.detail : null;
            if (!message || message.type !== "zarvo-launch")
                return;
            snapshot = message;
            draw();
        });
        window.__zarvoOverlayJob = function () {
            return snapshot && snapshot.overlay && typeof snapshot.overlay === "object" ? snapshot.overlay : null;
        };
        window.__zarvoOverlayReattach = function () {
            if (!snapshot || !snapshot.overlay || !document.body)
                return;
            if (panel && document.body.contains(panel.root))
                return;
            panel = null;
            draw();
        };
        post({ type: "overlay-ready", v: 1 });
    } catch (e) {
        post({ type: "bridge-error", message: "overlay: " + (e && e.message ? e.message : String(e)) });
    }
})();
