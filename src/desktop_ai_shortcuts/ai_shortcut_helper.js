// Page side of the desktop shortcuts. The shortcut bridge itself lands with the shortcut handler;
// until then this script only marks that it ran, so the start-up order can be observed.
(function () {
  if (window.__OSTREVAN_DESKTOP__ !== true) return;
})();
