// The page channel's end in the page. This script runs in an isolated script world, injected only
// into top-frame documents of the application protocol: page scripts share the DOM with it but not
// its globals, so the message handler below is out of their reach, and the address it stamps on
// each call is the address of the document it was injected into.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.ostrevanInvoke;
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  const reply = (id, settled) => {
    document.dispatchEvent(
        new CustomEvent('ostrevan:invoke-reply', {detail: stringify({id, ...settled})}));
  };

  document.addEventListener('ostrevan:invoke', (event) => {
    // Only text crosses between the worlds; an object from the page is never looked into here.
    if (typeof event.detail !== 'string') return;
    let id;
    try {
      id = parse(event.detail).id;
    } catch (_) {
      return;
    }
    if (typeof id !== 'number') return;
    handler.postMessage({url: location.href, message: event.detail})
        .then((value) => reply(id, {ok: true, value}),
              (error) => reply(id, {ok: false, error: String(error && error.message)}));
  });
})();
