// Page side of the desktop shortcuts. It acts only inside the desktop client, and no shortcut
// request reaches the page there.
(function () {
  if (window.__OSTREVAN_DESKTOP__ !== true) return;
})();
