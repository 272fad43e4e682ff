// The shelf of the server's games: a chunk the library loads on demand, with its own style sheet,
// which brings a font of its own.
var sheet = document.createElement("link");
sheet.rel = "stylesheet";
sheet.href = new URL("./shelf-9a8b7c6d.css", import.meta.url).href;
document.head.appendChild(sheet);

export function fill(grid, card, signedIn) {
    fetch("/api/roms?limit=50", { credentials: signedIn ? "same-origin" : "omit" })
        .then(function (response) { return response.ok ? response.json() : { items: [] }; })
        .then(function (page) {
            (page.items || []).forEach(function (game) {
                var shelved = card({ id: game.id, name: game.name, supported: false });
                shelved.classList.add("shelf");
                grid.appendChild(shelved);
            });
            document.body.setAttribute("data-shelf", String((page.items || []).length));
        });
}
