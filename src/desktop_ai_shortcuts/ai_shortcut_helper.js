// Page side of the desktop shortcuts. Requests come from the client's system-wide shortcuts
// (through __ostrevanDesktopShortcut) and from the page's own Command-Shift-/ while the voice
// shortcut is not registered; the script waits for the hosted application's own objects and then
// replays its Command-/ handling (quick search) or opens or reveals its voice call.
(function () {
  "use strict";

  window.__ostrevanPendingDesktopShortcut = null;
  window.__ostrevanDesktopShortcut = function (request) {
    window.__ostrevanPendingDesktopShortcut = request;
    window.dispatchEvent(new CustomEvent("ostrevan:desktop-shortcut", { detail: request }));
  };

  if (window.__OSTREVAN_DESKTOP__ !== true || window.__ovDesktopAiShortcuts) return;
  window.__ovDesktopAiShortcuts = true;

  const OLDEST_AGE_MS = 5000;
  const NEWEST_AGE_MS = -1000;
  const CHECK_EVERY_MS = 60;
  const SEEN_LIMIT = 64;
  const LOCAL_ID = /^local:[0-9]+$/;

  let epoch = 0;
  let voicePending = false;
  const seen = [];
  let localId = 0;

  // Requests carry the native side's wall clock, so their age is judged by the page's own.
  function fresh(request) {
    const age = Date.now() - request.at;
    return age >= NEWEST_AGE_MS && age < OLDEST_AGE_MS;
  }

  function validId(id) {
    if (typeof id === "number") return Number.isSafeInteger(id) && id > 0;
    return typeof id === "string" && LOCAL_ID.test(id);
  }

  function db() {
    const client = window.db || window._backendClient;
    if (client) return client;
    const sdk = window.backendSdk;
    return sdk && sdk.auth ? sdk : null;
  }

  function holds(test) {
    try {
      return Boolean(test());
    } catch (error) {
      return false;
    }
  }

  // True once `test` holds; false when the page was hidden or the request went stale first.
  function ready(request, test) {
    const started = epoch;
    return new Promise(function (resolve) {
      function check() {
        if (epoch !== started || !fresh(request)) {
          resolve(false);
        } else if (holds(test)) {
          resolve(true);
        } else {
          setTimeout(check, CHECK_EVERY_MS);
        }
      }
      check();
    });
  }

  function notice(text) {
    try {
      if (window.showToast) window.showToast(text);
    } catch (error) {
      // The page's notice failing leaves nothing more to tell.
    }
  }

  function voiceLabel() {
    try {
      const names = window.OvAIAssistantName;
      const given = names ? names.callLabel : undefined;
      // The name object gives the label through a function, or holds it as a text.
      const label = typeof given === "function" ? given.call(names) : given;
      if (typeof label === "string" && label !== "") return label;
    } catch (error) {
      // A broken name object falls back to the product's own name.
    }
    return "Voxmoot";
  }

  function sessionUser(answer) {
    const session = answer && answer.data && answer.data.session;
    return session && session.user ? session.user.id : undefined;
  }

  function searchReady() {
    return (
      window.__ovPersonalAiBootstrap &&
      window.OvAiPreference &&
      window._headerCoreListenersInit &&
      typeof window.toggleSpotlightSearch === "function"
    );
  }

  function voiceReady() {
    const voice = window.OstrevanVoice;
    return (
      db() &&
      window.__ovPersonalAiBootstrap &&
      window.OvAiPreference &&
      voice &&
      typeof voice.open === "function" &&
      typeof window.ovAiVoiceBlocked === "function"
    );
  }

  // The page's own Command-/ handling does the search; this key event is what starts it.
  function replaySearchKey() {
    const event = new KeyboardEvent("keydown", {
      key: "/",
      code: "Slash",
      metaKey: true,
      ctrlKey: true,
      shiftKey: false,
      altKey: false,
      bubbles: true,
      cancelable: true,
    });
    Object.defineProperty(event, "__ovDesktopDispatch", { value: true });
    document.dispatchEvent(event);
  }

  async function preferenceAllows(preference, client, actor, current) {
    await preference.init(client);
    if (!current()) return false;
    try {
      await preference.assertAllowed();
      return true;
    } catch (error) {
      const snapshot = preference.snapshot();
      const turnedOff =
        snapshot &&
        snapshot.actorId === actor &&
        snapshot.status === "ready" &&
        snapshot.enabled === false &&
        error &&
        error.code === "PERSONAL_AI_DISABLED";
      if (current() && turnedOff) {
        if (window.ovOpenDrive) window.ovOpenDrive({ view: "files", scope: "workspace" });
        else notice("AI is off in your personal preferences.");
      } else if (current()) {
        notice("Your AI preference could not be verified. Try again.");
      }
      return false;
    }
  }

  async function startVoice(request, started) {
    if (!(await ready(request, voiceReady))) {
      if (epoch === started) notice("Voice is still loading. Press the shortcut again.");
      return;
    }
    const client = db();
    const route = location.href;
    const first = await client.auth.getSession();
    const actor = sessionUser(first);
    if (!first || first.error || !actor) {
      notice("Sign in to start a voice chat.");
      return;
    }
    // A user, route or backend change, a page hide or an expired request ends the attempt.
    const current = function () {
      return epoch === started && fresh(request) && db() === client && location.href === route;
    };
    if (window.OvAiPreference) {
      if (!(await preferenceAllows(window.OvAiPreference, client, actor, current))) return;
    }
    const second = await client.auth.getSession();
    const snapshot = window.OvAiPreference ? window.OvAiPreference.snapshot() : null;
    if (!current() || !second || second.error || sessionUser(second) !== actor) return;
    if (snapshot && (snapshot.actorId !== actor || !snapshot.allowed)) return;
    if (window.ovAiVoiceBlocked()) return;
    const voice = window.OstrevanVoice;
    // A live call is revealed, never replaced.
    if (window._vcActive || (typeof voice.isLive === "function" && voice.isLive())) {
      const overlay = document.getElementById("ai-voice-overlay");
      if (overlay) overlay.classList.remove("hidden");
      if (typeof window._vcWebSetCollapsed === "function") window._vcWebSetCollapsed(false);
      return;
    }
    voice.open({});
  }

  function openVoice(request) {
    if (voicePending) return;
    voicePending = true;
    const started = epoch;
    startVoice(request, started)
      .catch(function () {
        if (epoch === started) {
          notice("Voice could not start. Open " + voiceLabel() + " and try again.");
        }
      })
      .then(function () {
        voicePending = false;
      });
  }

  function receive(request) {
    if (!request) return;
    if (request.kind !== "voice" && request.kind !== "search") return;
    if (!Number.isFinite(request.at) || !fresh(request) || !validId(request.id)) return;
    if (seen.indexOf(request.id) !== -1) return;
    seen.push(request.id);
    if (seen.length > SEEN_LIMIT) seen.shift();
    if (window.__ostrevanPendingDesktopShortcut === request) {
      window.__ostrevanPendingDesktopShortcut = null;
    }
    if (request.kind === "voice") {
      openVoice(request);
      return;
    }
    ready(request, searchReady).then(function (loaded) {
      if (loaded) replaySearchKey();
    });
  }

  function onKeyDown(event) {
    if (Object.prototype.hasOwnProperty.call(event, "__ovDesktopDispatch")) return;
    if (!(event.metaKey || event.ctrlKey) || event.altKey) return;
    if (event.code !== "Slash" && event.key !== "/") return;
    const kind = event.shiftKey ? "voice" : "search";
    const registered = window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__;
    // Without the system-wide search shortcut the page's own Command-/ handling runs as usual.
    if (kind === "search" && !(registered && registered.search)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    // A registered key is the native side's: its press and release handling owns the request.
    if (event.repeat || (registered && registered[kind])) return;
    localId += 1;
    receive({ id: "local:" + localId, kind: kind, at: Date.now() });
  }

  window.addEventListener("ostrevan:desktop-shortcut", function (event) {
    receive(event.detail);
  });
  window.addEventListener("pagehide", function () {
    epoch += 1;
    window.__ostrevanPendingDesktopShortcut = null;
  });
  window.addEventListener("keydown", onKeyDown, true);
})();
