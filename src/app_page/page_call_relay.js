// The page's end of the client's page calls. The client's own script world hands each call here,
// once it has made sure of the document's origin, and the call is made in the page's world, where
// the page's functions are. An event the page sends itself only calls the page's own functions.
(() => {
  "use strict";
  const parse = JSON.parse;
  // Capturing, and added before any script of the page: it runs ahead of the page's listeners.
  window.addEventListener("ostrevan:page-call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try {
      call = parse(event.detail);
    } catch (_) {
      return;
    }
    if (call === null || typeof call !== "object" || typeof call.name !== "string") return;
    window[call.name] && window[call.name](call.argument);
  }, true);
})();
