// Fixture pages of the stand-in site tell the test what they see by posting reports to /__report on their
// own origin. Each document reports once on load, again whenever `__ostrevanPendingAuth` changes, and for
// every desktop shortcut request it receives. Elements with data-target also answer a key press (their
// data-key), so a test can activate them without knowing where they are drawn; their rectangles are in the
// load report for tests that click them with the pointer.
(function () {
  "use strict";
  var documentId = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  var sequence = 0;

  function describe(value) {
    if (value === undefined) return { type: "undefined" };
    if (typeof value === "function") return { type: "function" };
    try {
      return { type: typeof value, value: JSON.parse(JSON.stringify(value)) };
    } catch (error) {
      return { type: typeof value, unserialisable: String(error) };
    }
  }

  function clientGlobals() {
    var found = {};
    Object.getOwnPropertyNames(window).forEach(function (name) {
      if (/^__(OSTREVAN|ostrevan|ov)/.test(name)) found[name] = describe(window[name]);
    });
    return found;
  }

  // The client's page channel is never meant to reach a hosted page or a frame.
  function pageChannel() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    return typeof (handlers && handlers.ostrevanInvoke);
  }

  function layout() {
    var targets = {};
    document.querySelectorAll("[data-target]").forEach(function (element) {
      var r = element.getBoundingClientRect();
      targets[element.dataset.target] = { x: r.left, y: r.top, width: r.width, height: r.height, key: element.dataset.key || null };
    });
    return { innerWidth: window.innerWidth, innerHeight: window.innerHeight, devicePixelRatio: window.devicePixelRatio, targets: targets };
  }

  function report(kind, extra) {
    var body = {
      kind: kind,
      page: document.documentElement.dataset.page || null,
      documentId: documentId,
      sequence: ++sequence,
      href: location.href,
      inFrame: window.top !== window,
      title: document.title,
      at: Date.now(),
      globals: clientGlobals(),
      pageChannel: pageChannel(),
      pendingAuth: "__ostrevanPendingAuth" in window ? describe(window.__ostrevanPendingAuth) : { type: "absent" },
    };
    Object.keys(extra || {}).forEach(function (key) { body[key] = extra[key]; });
    // text/plain keeps this a simple request: no preflight, nothing for a policy to object to.
    return fetch("/__report", { method: "POST", body: JSON.stringify(body), headers: { "Content-Type": "text/plain" }, keepalive: true })
      .catch(function () {});
  }
  window.__standinReport = report;

  window.addEventListener("ostrevan:desktop-shortcut", function (event) {
    report("shortcut", { request: describe(event.detail) });
  });

  var lastPending = JSON.stringify(describe(window.__ostrevanPendingAuth));
  setInterval(function () {
    var now = JSON.stringify(describe(window.__ostrevanPendingAuth));
    if (now !== lastPending) {
      lastPending = now;
      report("pending-auth");
    }
  }, 100);

  document.addEventListener("keydown", function (event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    var element = document.querySelector('[data-key="' + CSS.escape(event.key) + '"]');
    if (element) {
      event.preventDefault();
      element.click();
    }
  });

  function onLoad() {
    report("load", { layout: layout(), readyState: document.readyState });
  }
  if (document.readyState === "complete") onLoad();
  else window.addEventListener("load", onLoad);
})();
