// Lets the engine skip the rendering of game cards that are off screen, and logs how many elements
// each candidate selector reaches, to judge whether it helps.
(function () {
    var selectors = [".game-card", ".v-row > [class*=\"v-col\"]"];
    var add = function () {
        try {
            if (!document.head || document.getElementById("zarvo-exp-content-vis"))
                return;
            var style = document.createElement("style");
            style.id = "zarvo-exp-content-vis";
            style.textContent = selectors.map(function (selector) {
                return selector + " { content-visibility: auto !important; contain-intrinsic-size: auto 200px 300px !important; }";
            }).join("\n");
            document.head.appendChild(style);
        } catch (e) {
        }
    };
    var count = function (moment) {
        selectors.forEach(function (selector) {
            var found = -1;
            try {
                found = document.querySelectorAll(selector).length;
            } catch (e) {
                found = -1;
            }
            console.info("[zarvo-exp] content-visibility: selector \"" + selector + "\" matches " + found + " elements (" + moment + ")");
        });
    };
    add();
    document.addEventListener("DOMContentLoaded", function () {
        add();
        count("domcontentloaded");
        setTimeout(function () { count("+3s"); }, 3000);
        setTimeout(function () { count("+10s"); }, 10000);
    });
})();
