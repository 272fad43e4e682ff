// A RomM-shaped single-page library: cards, a detail page per game, play routes and a sign-in.
(function () {
    var games = [
        { id: 11, name: "Card Game", supported: false },
        { id: 12, name: "Supported Game", supported: true },
        { id: -3, name: "Device Game", supported: false }
    ];
    var el = function (tag, attributes, children) {
        var element = document.createElement(tag);
        Object.keys(attributes || {}).forEach(function (name) {
            element.setAttribute(name, attributes[name]);
        });
        (children || []).forEach(function (child) {
            element.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
        });
        return element;
    };
    // Set by a sign-in in this document; until then the shelf asks without credentials, so that
    // nothing but the sign-in gives the page its first cookies.
    var signedIn = false;
    var go = function (path) {
        history.pushState({}, "", path);
        render();
    };
    var card = function (game) {
        var overlay = el("div", { "class": "r-gc__overlay" }, [
            el("button", { "class": "r-v2-game-btn r-v2-game-btn--default", "id": "info-" + game.id }, [el("i", { "class": "mdi mdi-information" }), "Info"]),
            el("button", { "class": "r-v2-game-btn", "aria-haspopup": "menu" }, ["\u22EE"])
        ]);
        if (game.supported)
            overlay.insertBefore(el("button", { "class": "r-v2-game-btn r-v2-game-btn--action-play" }, [el("i", { "class": "mdi mdi-play" })]), overlay.firstChild);
        var link = el("a", { href: "/rom/" + game.id }, [game.name]);
        link.addEventListener("click", function (event) {
            event.preventDefault();
            go("/rom/" + game.id);
        });
        return el("div", { "class": "r-gc", "data-rom-id": String(game.id) }, [link, overlay]);
    };
    var library = function (app) {
        var push = el("button", { id: "push" }, ["Push a play route"]);
        push.addEventListener("click", function () {
            history.pushState({}, "", "/rom/6/ejs");
        });
        var assign = el("button", { id: "assign" }, ["Assign a play route"]);
        assign.addEventListener("click", function () {
            location.assign("/rom/7/play");
        });
        var login = el("button", { id: "login" }, ["Sign in"]);
        login.addEventListener("click", function () {
            fetch("/api/login", { method: "POST", headers: { "Authorization": "Basic " + btoa("admin:secret") } })
                .then(function (response) {
                    document.title = response.ok ? "signed-in" : "refused";
                    // Signed in, the shelf can list the server's games.
                    if (response.ok) {
                        signedIn = true;
                        render();
                    }
                });
        });
        app.appendChild(el("div", { "class": "toolbar" }, [
            el("a", { id: "play-link", href: "/rom/5/play" }, ["Play 5"]),
            push, assign, login,
            el("a", { id: "download", href: "/api/roms/8/content/game.zip" }, ["Download 8"]),
            el("a", { id: "other-download", href: "/files/notes.txt" }, ["Notes"])
        ]));
        var grid = el("div", { "class": "grid" });
        games.forEach(function (game) {
            grid.appendChild(card(game));
        });
        app.appendChild(grid);
        // The server's own games come with a part of the site that is loaded when first needed.
        import("./shelf-4d5e6f70.js").then(function (shelf) {
            shelf.fill(grid, card, signedIn);
        });
    };
    var detail = function (app, id) {
        var game = games.filter(function (g) { return g.id === id; })[0] || { id: id, name: "Game " + id, supported: false };
        var row = el("div", { "class": "actions" }, [
            el("button", { "class": "r-v2-game-btn r-v2-game-btn--default r-v2-game-btn--action-download", id: "detail-download" },
               [el("i", { "class": "mdi mdi-download" }), el("span", {}, ["Download"])]),
            el("button", { "class": "r-v2-game-btn", "aria-haspopup": "menu" }, ["\u22EE"])
        ]);
        if (game.supported)
            row.appendChild(el("a", { "class": "r-v2-game-btn r-v2-game-btn--action-play", href: "/rom/" + id + "/ejs" }, [el("i", { "class": "mdi mdi-play" }), "Play"]));
        var back = el("a", { href: "/", id: "home" }, ["Library"]);
        back.addEventListener("click", function (event) {
            event.preventDefault();
            go("/");
        });
        app.appendChild(el("h1", {}, [game.name]));
        app.appendChild(row);
        app.appendChild(back);
    };
    var render = function () {
        var app = document.getElementById("app");
        if (!app)
            return;
        while (app.firstChild)
            app.removeChild(app.firstChild);
        var match = /^\/rom\/(-?\d+)$/.exec(location.pathname);
        if (match)
            detail(app, Number(match[1]));
        else
            library(app);
    };
    window.site = { go: go, render: render };
    window.addEventListener("popstate", render);
    document.addEventListener("DOMContentLoaded", render);
})();
