// The page's side of the page channel, in top-frame documents of the application protocol:
// window.__OSTREVAN_INVOKE__(key, args) sends one command call and gives a promise of its answer,
// rejected with the refusal's text.
(() => {
  'use strict';
  let next = 1;
  const pending = new Map();

  document.addEventListener('ostrevan:invoke-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) {
      call.resolve(reply.value);
    } else {
      call.reject(reply.error);
    }
  });

  Object.defineProperty(window, '__OSTREVAN_INVOKE__', {
    value: (cmd, args = {}) => new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, {resolve, reject});
      document.dispatchEvent(
          new CustomEvent('ostrevan:invoke', {detail: JSON.stringify({id, cmd, args})}));
    }),
  });
})();
