// A small badge in the page's corner that offers an update of the application, drawn from the
// host's complete update snapshots.
(function () {
    var post = function (message) {
        try {
            window.chrome.webview.postMessage(message);
        } catch (e) {
        }
    };
    try {
        if (window.__zarvoUpdateInstalled)
            return;
        window.__zarvoUpdateInstalled = true;

        var snapshot = null;
        var parts = null;
        var shownStates = ["available", "downloading", "ready", "failed"];

        var build = function () {
            var root = document.createElement("div");
            root.id = "zarvo-update";
            root.style.cssText = "position:fixed;right:12px;bottom:12px;z-index:2147483000;font:14px system-ui,-apple-system,sans-serif;" +
                "color:#fff;background:#2b2f3a;border:1px solid #4a5163;border-radius:10px;padding:10px 12px;" +
                "box-shadow:0 4px 16px rgba(0,0,0,.4);max-width:78vw;display:none";
            var label = document.createElement("div");
            label.id = "zarvo-update-text";
            label.style.cssText = "margin-bottom:8px";
            var bar = document.createElement("div");
            bar.style.cssText = "height:4px;background:#4a5163;border-radius:2px;overflow:hidden;margin-bottom:8px;display:none";
            var fill = document.createElement("div");
            fill.style.cssText = "height:100%;width:0;background:#5c8ae6";
            bar.appendChild(fill);
            var button = document.createElement("button");
            button.type = "button";
            button.style.cssText = "width:100%;padding:8px 10px;font:inherit;color:#fff;background:#5c8ae6;border:0;border-radius:6px";
            button.addEventListener("click", function () {
                var state = snapshot ? snapshot.state : "";
                if (state === "ready")
                    post({ type: "update-install" });
                else if (state === "available" || state === "failed")
                    post({ type: "update-download" });
            });
            root.appendChild(label);
            root.appendChild(bar);
            root.appendChild(button);
            document.body.appendChild(root);
            return { root: root, label: label, bar: bar, fill: fill, button: button };
        };
        var setText = function (element, value) {
            if (element.textContent !== value)
                element.textContent = value;
        };
        var draw = function () {
            if (!snapshot || !document.body)
                return;
            if (!parts || !document.body.contains(parts.root))
                parts = build();
            var state = String(snapshot.state || "");
            if (shownStates.indexOf(state) < 0) {
                parts.root.style.display = "none";
                return;
            }
            parts.root.style.display = "block";
            parts.bar.style.display = state === "downloading" ? "block" : "none";
            var label = "";
            var action = "";
            if (state === "available") {
                var size = typeof snapshot.size === "number" && snapshot.size > 0 ? " (" + Math.round(snapshot.size / 1048576) + " MB)" : "";
                label = "Update available: " + (snapshot.build ? String(snapshot.build) : "") + size;
                action = "Download";
            } else if (state === "downloading") {
                var percent = Math.round(100 * (typeof snapshot.progress === "number" && isFinite(snapshot.progress) ? snapshot.progress : 0));
                label = "Downloading update\u2026 " + percent + "%";
                parts.fill.style.width = percent + "%";
                action = "Downloading";
            } else if (state === "ready") {
                label = "Update ready to install";
                action = "Install";
            } else {
                label = snapshot.error ? String(snapshot.error) : "The update failed.";
                action = "Try again";
            }
            setText(parts.label, label);
            setText(parts.button, action);
            parts.button.disabled = state === "downloading";
        };
        window.addEventListener("zarvo-host-message", function (event) {
            var message = event ? event.detail : null;
            if (!message || message.type !== "zarvo-update")
                return;
            snapshot = message;
            draw();
        });
        window.__zarvoUpdateReattach = function () {
            if (snapshot)
                draw();
        };
        post({ type: "update-ready", v: 1 });
    } catch (e) {
        post({ type: "bridge-error", message: "update: " + (e && e.message ? e.message : String(e)) });
    }
})();
