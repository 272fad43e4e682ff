// Backdrop blur is the costliest effect of the library page on weak devices.
(function () {
    var add = function () {
        try {
            if (!document.head || document.getElementById("zarvo-no-backdrop"))
                return;
            var style = document.createElement("style");
            style.id = "zarvo-no-backdrop";
            style.textContent = "*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }";
            document.head.appendChild(style);
        } catch (e) {
        }
    };
    add();
    document.addEventListener("DOMContentLoaded", add);
})();
