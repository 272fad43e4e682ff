// Flattens filters, shadows and transitions; animations and transforms stay.
(function () {
    var add = function () {
        try {
            if (!document.head || document.getElementById("zarvo-exp-flatten"))
                return;
            var style = document.createElement("style");
            style.id = "zarvo-exp-flatten";
            style.textContent = "*, *::before, *::after { filter: none !important; box-shadow: none !important; text-shadow: none !important; transition: none !important; }";
            document.head.appendChild(style);
        } catch (e) {
        }
    };
    add();
    document.addEventListener("DOMContentLoaded", add);
})();
