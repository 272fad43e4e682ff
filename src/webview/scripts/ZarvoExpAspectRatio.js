// Reserves the space of covers before they load, so the grid does not reflow.
(function () {
    var add = function () {
        try {
            if (!document.head || document.getElementById("zarvo-exp-aspect"))
                return;
            var style = document.createElement("style");
            style.id = "zarvo-exp-aspect";
            style.textContent = 'img[src*="/cover/"] { aspect-ratio: 2 / 3 !important; height: auto !important; object-fit: cover !important; }';
            document.head.appendChild(style);
        } catch (e) {
        }
    };
    add();
    document.addEventListener("DOMContentLoaded", add);
})();
