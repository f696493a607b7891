// Page side of the desktop shortcuts. It acts only inside the desktop client; the bridge that
// hands shortcut requests to the page arrives with the shortcut handler.
(function () {
  if (window.__OSTREVAN_DESKTOP__ !== true) return;
})();
