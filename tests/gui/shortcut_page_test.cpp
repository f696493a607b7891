// The page side of the desktop shortcuts in the real engine, on the stand-in's fixture page whose
// hosted objects record every call and whose clock the test sets (Date.now is the fixture's).
// Page waits check every 60 ms on the page's timers; a test that must know a wait has had its
// next check waits on a page timer of the same delay set after it, which the engine runs later.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "ostrevan/shell/startup_scripts.h"
#include "page_probe.h"

namespace gui_test {
namespace {

using nlohmann::json;

// Reads the whole file named by OSTREVAN_SHORTCUT_FIXTURE into one string by streaming its buffer,
// so the page is served exactly as it is on disk.
std::string read_fixture() {
  std::ifstream file(OSTREVAN_SHORTCUT_FIXTURE);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test serves the fixture page from SetUp, opens it once with load() and its chosen flags,
// then drives it through run(); the page stays loaded for the whole test, so what the page
// remembers carries from one run() call to the next.
class ShortcutPageTest : public AppFixture {
 protected:
  // SetUp only registers the page; the app and window start in load(), so each test picks its
  // flags and the desktop marker before the page first runs.
  void SetUp() override { server_.serve("/shortcuts.html", read_fixture()); }

  // Initialization scripts are added in this order: the desktop marker (only when `desktop` is
  // true) first, then the shortcut flags script built from the two registration booleans.
  void load(bool search_registered, bool voice_registered, bool desktop = true) {
    start();
    platform::WindowBuilder builder("main",
                                    platform::WebviewUrl::external(server_.url("/shortcuts.html")));
    // Without this marker the page counts as outside the desktop: requests are stored and
    // announced but not handled, as the last test checks.
    if (desktop) builder.add_initialization_script("window.__OSTREVAN_DESKTOP__ = true;\n");
    builder.add_initialization_script(
        ostrevan::shell::shortcut_flags_script(search_registered, voice_registered));
    window_.emplace(open(std::move(builder)));
    // The web view is looked up inside the native toplevel; every later ask_page needs it, so a
    // missing one ends the test here.
    view_ = find_web_view(GTK_WIDGET(window_->native_handle().value()->window));
    ASSERT_NE(view_, nullptr);
    // Ready means both that the fixture object exists and that the document has finished loading,
    // polled for up to 40 seconds; ask_page's parsed JSON must be exactly true.
    ASSERT_TRUE(pump_until(
        [&] {
          return ask_page(view_,
                          "return JSON.stringify(Boolean(window.__fixture) && "
                          "document.readyState === 'complete');") == true;
        },
        std::chrono::seconds(40)));
  }

  // Runs `body` in the page with the fixture as F and `give(request)`, which hands the request
  // over as the native side does and tells whether the script took it (the pending slot let go).
  json run(const std::string& body) {
    // The body runs inside an async arrow so it may await tick(); tick() with no delay waits 0 ms.
    // An undefined result becomes null because JSON.stringify(undefined) gives no JSON text for
    // ask_page to parse.
    return ask_page(view_, R"js(
      const F = window.__fixture;
      const tick = (ms) => new Promise((resolve) => setTimeout(resolve, ms || 0));
      const give = (request) => {
        window.__ostrevanDesktopShortcut(request);
        return window.__ostrevanPendingDesktopShortcut !== request;
      };
      const result = await (async () => {)js" +
                               body + R"js(})();
      return JSON.stringify(result === undefined ? null : result);)js");
  }

  // Empty until load() opens the window; the optional lets the fixture build the window after
  // start().
  std::optional<platform::AppWindow> window_;
  WebKitWebView* view_ = nullptr;
};

// The rules the cases pin down: kind is exactly "search" or "voice" (case counts); at is a finite
// number, at most 4999 ms old and at most 1000 ms ahead; id is a positive safe integer (2 ** 53
// fails, Number.MAX_SAFE_INTEGER passes) or "local:" followed by digits only. Every accepted id
// differs, so none is refused as already seen.
TEST_F(ShortcutPageTest, OnlyWellFormedFreshRequestsAreTakenAndTheRestStayPending) {
  load(true, true);
  struct Case {
    std::string request;
    bool taken;
  };
  const std::vector<Case> cases = {
      {R"({id: 1, kind: "search", at: F.now})", true},
      {R"({id: 2, kind: "voice", at: F.now})", true},
      {R"({id: 3, kind: "Search", at: F.now})", false},
      {R"({id: 4, at: F.now})", false},
      {R"({id: 5, kind: "search", at: String(F.now)})", false},
      {R"({id: 6, kind: "search", at: NaN})", false},
      {R"({id: 7, kind: "search", at: Infinity})", false},
      {R"({id: 8, kind: "search", at: F.now - 4999})", true},
      {R"({id: 9, kind: "search", at: F.now - 5000})", false},
      {R"({id: 10, kind: "search", at: F.now + 1000})", true},
      {R"({id: 11, kind: "search", at: F.now + 1001})", false},
      {R"({id: 0, kind: "search", at: F.now})", false},
      {R"({id: -1, kind: "search", at: F.now})", false},
      {R"({id: 1.5, kind: "search", at: F.now})", false},
      {R"({id: "7", kind: "search", at: F.now})", false},
      {R"({id: "local:", kind: "search", at: F.now})", false},
      {R"({id: "local:1a", kind: "search", at: F.now})", false},
      {R"({id: "local:12", kind: "search", at: F.now})", true},
      {R"({id: 2 ** 53, kind: "search", at: F.now})", false},
      {R"({id: Number.MAX_SAFE_INTEGER, kind: "search", at: F.now})", true},
  };
  // Each case is its own script on the same page, so each accepted id stays remembered by the page
  // after its case.
  for (const auto& c : cases) {
    EXPECT_EQ(run("return give(" + c.request + ");"), c.taken) << c.request;
  }
  // Handing over null leaves the pending slot empty, which comes back as JSON null.
  EXPECT_EQ(run("window.__ostrevanDesktopShortcut(null); return "
                "window.__ostrevanPendingDesktopShortcut;"),
            nullptr);
}

// Trace: search(1) is taken, the repeat is refused; ids 2 to 64 fill the memory with 64 ids, so 1
// is still refused; 65 is taken and pushes out the oldest, 1, which is then taken again: [true,
// false, false, true, true].
TEST_F(ShortcutPageTest, TheLast64IdsAreRememberedAndAnOlderOneIsTakenAgain) {
  load(true, true);
  EXPECT_EQ(run(R"js(
    const search = (id) => give({id, kind: "search", at: F.now});
    const seen = [search(1), search(1)];
    for (let id = 2; id <= 64; id++) search(id);
    seen.push(search(1), search(65), search(1));
    return seen;)js"),
            json::parse("[true, false, false, true, true]"));
}

// The first run has no page objects, so the request waits and no key appears after one 60 ms
// check. Once F.install() runs, the wait's next check replays a single keydown that carries both
// Command and Control, bubbles, is cancelable, and has a non-writable, non-configurable desktop
// flag.
TEST_F(ShortcutPageTest, SearchReplaysCommandSlashOnceThePageIsReady) {
  load(true, true);
  EXPECT_EQ(run(R"js(give({id: 1, kind: "search", at: F.now}); await tick(60); return F.keys;)js"),
            json::array())
      << "nothing before the page's objects are there";
  EXPECT_EQ(run("F.install(); await tick(60); return F.keys;"), json::parse(R"([{
      "key": "/", "code": "Slash", "meta": true, "ctrl": true, "shift": false, "alt": false,
      "bubbles": true, "cancelable": true, "prevented": false,
      "desktop": {"value": true, "writable": false, "configurable": false}}])"))
      << "the page's own handler sees the replayed key; the script's listener lets it pass";
}

// First run: the clock moves 5000 ms before the wait's next check, so the request is then 5000 ms
// old and lapses; installing the objects afterwards brings no key. Second run: a 6000 ms old
// request is refused but left in the pending slot; pagehide clears that slot and ends the fresh
// wait for id 2, yet id 4 still gets its key by a zero-delay tick.
TEST_F(ShortcutPageTest, AStaleOrHiddenSearchWaitEndsWithoutAKey) {
  load(true, true);
  EXPECT_EQ(run(R"js(
    give({id: 1, kind: "search", at: F.now});
    F.now += 5000;
    await tick(60);
    F.install();
    await tick(60);
    return F.keys.length;)js"),
            0)
      << "a request 5000 ms old lapses";
  EXPECT_EQ(run(R"js(
    F.reset();
    give({id: 2, kind: "search", at: F.now});
    const stale = {id: 3, kind: "search", at: F.now - 6000};
    give(stale);
    const pendingBefore = window.__ostrevanPendingDesktopShortcut === stale;
    window.dispatchEvent(new Event("pagehide"));
    const pendingAfter = window.__ostrevanPendingDesktopShortcut;
    F.install();
    await tick(60);
    const afterHide = F.keys.length;
    give({id: 4, kind: "search", at: F.now});
    await tick();
    return [pendingBefore, pendingAfter, afterHide, F.keys.length];)js"),
            json::parse("[true, null, 0, 1]"))
      << "a page hide ends the wait and empties the pending slot; later requests still work";
}

// Expected triples read: registered shortcuts are swallowed for the native side; unregistered or
// missing search flags, Option held, or no Command or Control leave the key to the page. An
// unregistered voice shortcut is swallowed and opens one local voice call, but a repeat from a
// held key opens none.
TEST_F(ShortcutPageTest, ThePagesOwnKeysAreLeftSwallowedOrTurnedIntoALocalVoiceRequest) {
  load(true, true);
  struct Case {
    const char* story;
    const char* flags;
    const char* key;
    json expected;  // [page handler ran, default prevented, voice calls opened]
  };
  const std::vector<Case> cases = {
      {"registered search, Control-/", "{search: true, voice: true}",
       R"({key: "/", code: "Slash", ctrlKey: true})", json::parse("[false, true, 0]")},
      {"registered search, Command-/", "{search: true, voice: true}",
       R"({key: "/", code: "Slash", metaKey: true})", json::parse("[false, true, 0]")},
      {"search not registered", "{search: false, voice: true}",
       R"({key: "/", code: "Slash", metaKey: true})", json::parse("[true, false, 0]")},
      {"no flags at all", "undefined", R"({key: "/", code: "Slash", ctrlKey: true})",
       json::parse("[true, false, 0]")},
      {"registered voice", "{search: false, voice: true}",
       R"({key: "?", code: "Slash", ctrlKey: true, shiftKey: true})",
       json::parse("[false, true, 0]")},
      {"voice not registered", "{search: false, voice: false}",
       R"({key: "?", code: "Slash", metaKey: true, shiftKey: true})",
       json::parse("[false, true, 1]")},
      {"voice not registered, a held key repeating", "{search: false, voice: false}",
       R"({key: "?", code: "Slash", metaKey: true, shiftKey: true, repeat: true})",
       json::parse("[false, true, 0]")},
      {"with Option", "{search: true, voice: false}",
       R"({key: "/", code: "Slash", ctrlKey: true, altKey: true})",
       json::parse("[true, false, 0]")},
      {"without Command or Control", "{search: true, voice: false}",
       R"({key: "/", code: "Slash", shiftKey: true})", json::parse("[true, false, 0]")},
  };
  for (const auto& c : cases) {
    // The checks count only what happens within one case (the page handler ran when exactly one
    // key is recorded), so each case installs the fixture again before setting the flags and
    // dispatching its keydown.
    EXPECT_EQ(run(std::string("F.install(); window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = ") +
                  c.flags + R"js(;
      const event = new KeyboardEvent("keydown", Object.assign({bubbles: true, cancelable: true}, )js" +
                  c.key + R"js());
      document.dispatchEvent(event);
      await tick();
      return [F.keys.length === 1, event.defaultPrevented,
              F.names().filter((name) => name === "open").length];)js"),
              c.expected)
        << c.story;
  }
  // The one local voice request above took local:1, which the page remembers, so a request with
  // that id is refused like any repeat.
  EXPECT_EQ(run(R"js(return give({id: "local:1", kind: "voice", at: F.now});)js"), false)
      << "the first local request of the document had the id local:1";
}

// Only the calls in `shown` are compared, in order. Call labels: a non-empty string, or a function
// returning one, names the product in the notice; an empty string, a throwing function, an object
// or no label falls back to the default name. With a live call the overlay is shown and only
// uncollapsed.
TEST_F(ShortcutPageTest, TheVoicePathEndsInTheRightCallOrNotice) {
  load(true, true);
  struct Case {
    const char* options;
    json calls;  // the calls that show the outcome, in order
  };
  const std::vector<Case> cases = {
      {"{}", json::parse(R"([["open", [{}]]])")},
      {"{user: null}", json::parse(R"([["showToast", ["Sign in to start a voice chat."]]])")},
      {R"({session: "error"})",
       json::parse(R"([["showToast", ["Sign in to start a voice chat."]]])")},
      {R"({preference: "disabled", drive: true})",
       json::parse(R"([["ovOpenDrive", [{"view": "files", "scope": "workspace"}]]])")},
      {R"({preference: "disabled"})",
       json::parse(R"([["showToast", ["AI is off in your personal preferences."]]])")},
      {R"({preference: "failed", drive: true})",
       json::parse(R"([["showToast", ["Your AI preference could not be verified. Try again."]]])")},
      {R"({session: "throw"})",
       json::parse(R"([["showToast", ["Voice could not start. Open Voxmoot and try again."]]])")},
      {R"({session: "throw", names: {callLabel: "Aria"}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Aria and try again."]]])")},
      {R"({session: "throw", names: {callLabel: () => "Nova"}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Nova and try again."]]])")},
      {R"({session: "throw", names: {callLabel: () => ""}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Voxmoot and try again."]]])")},
      {R"({session: "throw", names: {callLabel: () => { throw new Error("no name"); }}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Voxmoot and try again."]]])")},
      {R"({session: "throw", names: {callLabel: ""}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Voxmoot and try again."]]])")},
      {R"({session: "throw", names: {callLabel: {name: "Aria"}}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Voxmoot and try again."]]])")},
      {R"({session: "throw", names: {}})",
       json::parse(R"([["showToast", ["Voice could not start. Open Voxmoot and try again."]]])")},
      {R"({live: "active"})", json::parse(R"([["_vcWebSetCollapsed", [false]]])")},
      {R"({live: "isLive"})", json::parse(R"([["_vcWebSetCollapsed", [false]]])")},
      {"{blocked: true}", json::array()},
  };
  // Ids count up from 1 so each case's request is new to the page and never refused as already
  // seen.
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    const json outcome = run(std::string("F.install(") + c.options + R"js();
      give({id: )js" + std::to_string(id) +
                             R"js(, kind: "voice", at: F.now});
      await tick();
      const shown = ["open", "showToast", "ovOpenDrive", "_vcWebSetCollapsed"];
      return {
        calls: F.calls.filter((call) => shown.includes(call.name)).map((call) => [call.name, call.args]),
        overlayHidden: document.getElementById("ai-voice-overlay").classList.contains("hidden"),
      };)js");
    EXPECT_EQ(outcome["calls"], c.calls) << c.options;
    // Only the cases with a live call leave the overlay visible; every other outcome keeps it
    // hidden.
    EXPECT_EQ(outcome["overlayHidden"], std::string(c.options).find("live") == std::string::npos)
        << c.options;
  }
}

// First run: with no page objects the wait lapses after 5000 ms with a notice. Second: sessions
// are held, so the second request is taken but dropped; the two getSession calls are the one
// attempt's two checks. Third: the user changes between the two session checks, so the attempt
// stops without opening or a notice. Fourth: pagehide after the first check stops it after init.
TEST_F(ShortcutPageTest, VoiceGivesUpQuietlyOnAChangeAndRunsOneAttemptAtATime) {
  load(true, true);
  EXPECT_EQ(
      run(R"js(
    F.reset();
    window.showToast = (text) => F.calls.push({name: "showToast", args: [text]});
    give({id: 1, kind: "voice", at: F.now});
    F.now += 5000;
    await tick(60);
    return F.calls;)js"),
      json::parse(
          R"([{"name": "showToast", "args": ["Voice is still loading. Press the shortcut again."]}])"))
      << "the page's objects never came";
  EXPECT_EQ(run(R"js(
    F.install({hold: true});
    give({id: 2, kind: "voice", at: F.now});
    const second = give({id: 3, kind: "voice", at: F.now});
    await tick();
    while (F.heldSessions.length) { F.heldSessions.shift()(); await tick(); }
    return [second, F.names().filter((name) => name === "getSession").length, F.names().includes("open"),
            F.names().includes("showToast")];)js"),
            json::parse("[true, 2, true, false]"))
      << "a second request while one runs is taken and dropped";
  EXPECT_EQ(run(R"js(
    F.install();
    F.sessionUsers = ["u1", "u2"];
    give({id: 4, kind: "voice", at: F.now});
    await tick();
    return F.names();)js"),
            json::parse(R"(["getSession", "init", "assertAllowed", "getSession"])"))
      << "another user by the second session check";
  EXPECT_EQ(run(R"js(
    F.install({hold: true});
    give({id: 5, kind: "voice", at: F.now});
    await tick();
    window.dispatchEvent(new Event("pagehide"));
    while (F.heldSessions.length) { F.heldSessions.shift()(); await tick(); }
    return F.names();)js"),
            json::parse(R"(["getSession", "init"])"))
      << "a page hide after the first session check: no further step and no notice";
}

// Without the desktop marker the request is not taken (it stays pending), the page still hears an
// event with its id, the desktop shortcut object is never defined, and the fixture records no
// calls.
TEST_F(ShortcutPageTest, OutsideTheDesktopRequestsAreStoredAndAnnouncedButNotHandled) {
  load(true, true, false);
  EXPECT_EQ(run(R"js(
    const heard = [];
    window.addEventListener("ostrevan:desktop-shortcut", (event) => heard.push(event.detail.id));
    F.install();
    const taken = give({id: 1, kind: "voice", at: F.now});
    await tick();
    return [taken, heard, window.__ovDesktopAiShortcuts === undefined, F.calls.length];)js"),
            json::parse("[false, [1], true, 0]"));
}

}  // namespace
}  // namespace gui_test
