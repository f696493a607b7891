// The start-up scripts' texts, and what they do when a JavaScript engine runs them.
#include "ostrevan/shell/startup_scripts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ostrevan/desktop_ai_shortcuts/ai_shortcut_helper_script.h"
#include "ostrevan/settings.h"

namespace ostrevan::shell {
namespace {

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
  EXPECT_EQ(shortcut_flags_script(false, true),
            "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = {search:false,voice:true};\n" +
                std::string(scripts::ai_shortcut_helper_script));
  EXPECT_TRUE(
      shortcut_flags_script(true, false)
          .starts_with(
              "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = {search:true,voice:false};\n"));
}

// Runs `program` with Node and returns what it printed; skips without Node.
std::string run_in_node(const std::string& program) {
#ifndef OSTREVAN_NODE
  GTEST_SKIP() << "Node is not installed; the scripts' behaviour is checked in the real engine";
  return {};
#else
  auto path = std::filesystem::temp_directory_path() /
              ("startup-script-" + std::to_string(::getpid()) + ".js");
  std::ofstream(path) << program;
  std::string output;
  if (FILE* pipe = ::popen((std::string(OSTREVAN_NODE) + " " + path.string()).c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      output.append(buffer.data(), n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  std::filesystem::remove(path);
  return output;
#endif
}

TEST(StartupScripts, SetTheGlobalsAndAPlaceholderThatKeepsTheLatestAddress) {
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
  if (output.empty()) return;
  EXPECT_EQ(output,
            "{\"login\":\"" + std::string(settings::login_page_url) +
                "\",\"desktop\":true,\"version\":\"1.0.3\",\"bundle\":\"" +
                std::string(settings::bundle_identifier) +
                "\",\"first\":null,\"pending\":\"ostrevan://two\",\"shortcuts\":{\"search\":false,"
                "\"voice\":true}}\n");
}

TEST(StartupScripts, LeaveAPageCallbackThatIsAlreadyAFunctionAlone) {
  const std::string output = run_in_node(
      "globalThis.window = globalThis;\n"
      "window.__ostrevanPendingAuth = 'kept';\n"
      "window.__ostrevanAuthCallback = function (u) { console.log('page got ' + u); };\n" +
      desktop_init_script() +
      "window.__ostrevanAuthCallback('ostrevan://x');\n"
      "console.log(window.__ostrevanPendingAuth);\n");
  if (output.empty()) return;
  EXPECT_EQ(output, "page got ostrevan://x\nkept\n");
}

}  // namespace
}  // namespace ostrevan::shell
