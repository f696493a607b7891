// A call into the page, made from the client's own script world. The world shares the document
// with the page but none of its script globals: what the page defines or replaces (its `origin`,
// `JSON`, the prototypes) is not what this script sees. Only a document whose own origin, the one
// the engine enforces, is one of `origins` is handed the call: a sandboxed document's origin is
// opaque whatever its address says, and a `blob:` document carries its creator's origin under an
// address of its own. The test and the hand-over are one synchronous run in the document, so no
// other task, a navigation's commit among them, can come between them.
((origins, name, argument) => {
  "use strict";
  const address = location.protocol + "//" + location.host;
  if (self.origin !== address || location.origin !== address || !origins.includes(address)) return;
  // Listeners run within the dispatch, the page's end of the call among them.
  window.dispatchEvent(new CustomEvent("ostrevan:page-call", { detail: JSON.stringify({ name, argument }) }));
})
