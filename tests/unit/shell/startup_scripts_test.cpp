// The start-up scripts' texts, and what they do when a JavaScript engine runs them.
#include "ostrevan/shell/startup_scripts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ostrevan/app_page/page_call.h"
#include "ostrevan/desktop_ai_shortcuts/ai_shortcut_helper_script.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/auth_callback.h"

namespace ostrevan::shell {
namespace {

// The init script must start with the login-address assignment as a string literal, end with a
// newline, and carry the desktop version and bundle identifier as quoted strings.
TEST(StartupScripts, DesktopInitScriptBeginsWithTheLoginAddressAsALiteral) {
  const std::string script = desktop_init_script();
  const std::string head =
      "window.__OSTREVAN_LOGIN_URL__=\"" + std::string(settings::login_page_url) + "\";\n\n";
  EXPECT_TRUE(script.starts_with(head)) << script;
  EXPECT_EQ(script.back(), '\n');
  EXPECT_NE(script.find("\"1.0.3\""), std::string::npos);
  EXPECT_NE(script.find("\"" + std::string(settings::bundle_identifier) + "\""), std::string::npos);
}

TEST(StartupScripts, ShortcutFlagsScriptIsTheObjectThenTheHelper) {
  // The first argument sets `search` and the second sets `voice`. The helper script follows the
  // object word for word.
  EXPECT_EQ(shortcut_flags_script(false, true),
            "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = {search:false,voice:true};\n" +
                std::string(scripts::ai_shortcut_helper_script));
  // The reversed arguments confirm that each flag is written from its own parameter.
  EXPECT_TRUE(
      shortcut_flags_script(true, false)
          .starts_with(
              "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = {search:true,voice:false};\n"));
}

// Runs `program` with Node and returns what it printed; skips without Node.
std::string run_in_node(const std::string& program) {
#ifndef OSTREVAN_NODE
  // `GTEST_SKIP` marks the test as skipped but returns only from this helper. Callers therefore
  // see empty output and must return on their own.
  GTEST_SKIP() << "Node is not installed; the scripts' behaviour is checked in the real engine";
  return {};
#else
  // The process id goes into the file name so concurrent test processes do not overwrite each
  // other's script.
  auto path = std::filesystem::temp_directory_path() /
              ("startup-script-" + std::to_string(::getpid()) + ".js");
  // The temporary stream is flushed and closed at the end of this statement, before Node reads the
  // file.
  std::ofstream(path) << program;
  std::string output;
  // If the pipe cannot be opened, output stays empty and the caller returns early, exactly as when
  // Node is absent.
  if (FILE* pipe = ::popen((std::string(OSTREVAN_NODE) + " " + path.string()).c_str(), "r")) {
    std::array<char, 4096> buffer{};
    // Reads until `fread` returns 0, so output longer than the buffer is gathered in several
    // chunks.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      output.append(buffer.data(), n);
    }
    // A non-zero exit status from Node fails the test and shows whatever the script printed.
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  std::filesystem::remove(path);
  return output;
#endif
}

TEST(StartupScripts, SetTheGlobalsAndAPlaceholderThatKeepsTheLatestAddress) {
  // The init script runs first, then the flags script. The two callback calls come before any page
  // defines its own callback.
  const std::string output = run_in_node(
      // The shortcut helper installs window listeners, which Node's global object lacks.
      "globalThis.window = globalThis;\nwindow.addEventListener = function () {};\n" +
      desktop_init_script() + shortcut_flags_script(false, true) +
      "const first = window.__ostrevanPendingAuth;\n"
      "window.__ostrevanAuthCallback('ostrevan://one');\n"
      "window.__ostrevanAuthCallback('ostrevan://two');\n"
      "console.log(JSON.stringify({login: window.__OSTREVAN_LOGIN_URL__, desktop: "
      "window.__OSTREVAN_DESKTOP__,"
      " version: window.__OSTREVAN_DESKTOP_VERSION__, bundle: window.__OSTREVAN_BUNDLE_ID__, first,"
      " pending: window.__ostrevanPendingAuth, shortcuts: "
      "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__}));\n");
  // Empty output means the test was skipped or Node could not be started.
  if (output.empty()) return;
  EXPECT_EQ(output,
            "{\"login\":\"" + std::string(settings::login_page_url) +
                "\",\"desktop\":true,\"version\":\"1.0.3\",\"bundle\":\"" +
                std::string(settings::bundle_identifier) +
                "\",\"first\":null,\"pending\":\"ostrevan://two\",\"shortcuts\":{\"search\":false,"
                "\"voice\":true}}\n");
}

// When the page has already defined the callback as a function, the init script must leave both it
// and the pending value untouched.
TEST(StartupScripts, LeaveAPageCallbackThatIsAlreadyAFunctionAlone) {
  const std::string output = run_in_node(
      "globalThis.window = globalThis;\n"
      "window.__ostrevanPendingAuth = 'kept';\n"
      "window.__ostrevanAuthCallback = function (u) { console.log('page got ' + u); };\n" +
      desktop_init_script() +
      "window.__ostrevanAuthCallback('ostrevan://x');\n"
      "console.log(window.__ostrevanPendingAuth);\n");
  if (output.empty()) return;
  // The call reaches the page's function, and the pending value set before the script ran
  // survives.
  EXPECT_EQ(output, "page got ostrevan://x\nkept\n");
}

// A page call end to end: the client's world script tests the document, the relay start-up script
// makes the call. Each case is a document as the client's world sees it: its address (scheme,
// host with port, origin) and its own origin, "null" for an opaque one.
TEST(StartupScripts, APageCallReachesOnlyADocumentWhoseOwnOriginIsTheAppsAsTheExactValue) {
  using nlohmann::json;
  const std::string www = "https://" + std::string(settings::www_app_host);
  // The string holds a double quote, a newline, a line-separator character and a closing script
  // tag. It therefore arrives unchanged only if the call script encodes its argument correctly.
  const std::string tricky = "ostrevan://cb?x=\"q\"\n\u2028</script>";
  // `address_origin` is the origin taken from the document's address. `own_origin` is the
  // document's own origin, which a sandbox reports as "null" while its address still shows the
  // app's host.
  struct Case {
    std::string story;
    std::string protocol;
    std::string host;
    std::string address_origin;
    std::string own_origin;
    bool defines_function;
    json argument;
    json calls;
  };
  // Only the first two cases expect a call. Every other case breaks exactly one condition: the
  // function is missing, the origin is opaque, the scheme is blob or http, the port differs, or
  // the host is off-site.
  const auto cases = std::to_array<Case>({
      {"the app's page", "https:", std::string(settings::www_app_host), www, www, true, tricky,
       json::array({tricky})},
      {"a request object arrives as the same object", "https:", std::string(settings::dev_app_host),
       "https://" + std::string(settings::dev_app_host),
       "https://" + std::string(settings::dev_app_host), true,
       json({{"at", 5}, {"id", 2}, {"kind", "voice"}}),
       json::array({json({{"at", 5}, {"id", 2}, {"kind", "voice"}})})},
      {"the app's page without the function", "https:", std::string(settings::www_app_host), www,
       www, false, tricky, json::array()},
      {"a sandbox on the app's host", "https:", std::string(settings::www_app_host), www, "null",
       true, tricky, json::array()},
      {"a blob: document of the app's page", "blob:", "", www, www, true, tricky, json::array()},
      {"http on the app's host", "http:", std::string(settings::www_app_host),
       "http://" + std::string(settings::www_app_host),
       "http://" + std::string(settings::www_app_host), true, tricky, json::array()},
      {"another port of the app's host", "https:", std::string(settings::www_app_host) + ":8443",
       www + ":8443", www + ":8443", true, tricky, json::array()},
      {"an off-site page", "https:", "evil.example", "https://evil.example", "https://evil.example",
       true, tricky, json::array()},
  });
  json documents = json::array();
  json expected = json::array();
  for (const Case& c : cases) {
    documents.push_back(
        {{"protocol", c.protocol},
         {"host", c.host},
         {"origin", c.address_origin},
         {"own", c.own_origin},
         {"defines", c.defines_function},
         {"call", app_page::app_page_call_script(AUTH_CALLBACK_FUNCTION, c.argument.dump())}});
    expected.push_back(c.calls);
  }
  // The relay text is embedded as a JSON string literal so its quotes and newlines survive. Each
  // document gets a fresh vm context whose `location` and `self.origin` come from its case. The
  // relay runs first, then the optional page callback, then the call script. The calls collected
  // from each context are printed as one array.
  const std::string output = run_in_node(
      "const vm = require('vm');\n"
      "const relay = " +
      json(std::string(app_page::page_call_relay_script())).dump() +
      ";\n"
      "const documents = " +
      documents.dump() +
      ";\n"
      "console.log(JSON.stringify(documents.map((d) => {\n"
      "  const events = new EventTarget();\n"
      "  const page = {CustomEvent, calls: [], self: {origin: d.own},\n"
      "    location: {protocol: d.protocol, host: d.host, origin: d.origin},\n"
      "    addEventListener: events.addEventListener.bind(events),\n"
      "    dispatchEvent: events.dispatchEvent.bind(events)};\n"
      "  page.window = page;\n"
      "  vm.createContext(page);\n"
      "  vm.runInContext(relay, page);\n"
      "  if (d.defines) vm.runInContext('window.__ostrevanAuthCallback = (v) => calls.push(v);',"
      " page);\n"
      "  vm.runInContext(d.call, page);\n"
      "  return page.calls;\n"
      "})));\n");
  if (output.empty()) return;
  const json seen = json::parse(output);
  // Node must return exactly one result per case. Otherwise the index-by-index comparison below
  // would be misaligned.
  ASSERT_EQ(seen.size(), cases.size()) << output;
  for (std::size_t at = 0; at < cases.size(); ++at) {
    EXPECT_EQ(seen[at], expected[at]) << cases[at].story;
  }
}

}  // namespace
}  // namespace ostrevan::shell
