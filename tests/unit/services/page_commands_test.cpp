// Page command calls on the memory backend, against the client's real command grants: which
// caller gets through, the refusals, and what the application and operating-system services
// answer.
#include "platform/page_commands.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrevan/config/generated_context.h"
#include "ostrevan/embedded_assets.h"
#include "ostrevan/settings.h"
#include "ostrevan_test/memory_app.h"
#include "ostrevan_test/temp_dir.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"
#include "platform/window.h"

namespace {

using platform::AppWindow;
using platform::ErrorKind;
using platform::WebviewUrl;

// The only page origin the main window's grants admit: this scheme and this host, with no port.
constexpr const char* LOCAL_PAGE = "ovapp://localhost/index.html";

class PageCommandTest : public testing::Test {
 protected:
  // Registers the fs, clipboard and os services, then starts the app on a context built from the
  // embedded asset tables. A failed start stops the test and prints the start error's message.
  void SetUp() override {
    platform::AppBuilder builder;
    builder.builder_add_plugin(platform::fs_plugin());
    builder.builder_add_plugin(platform::clipboard_plugin());
    builder.builder_add_plugin(platform::os_plugin());
    auto started = app_.start(std::move(builder), ostrevan::config::build_generated_context(
                                                      ostrevan::assets::EmbeddedAssetTable(), {},
                                                      ostrevan::assets::AssetCspHashTable()));
    ASSERT_TRUE(started.ok()) << started.error().message;
  }

  void TearDown() override { app_.exit_and_shutdown(); }

  // Builds a webview window with the given label that shows the app's index.html.
  AppWindow window(const std::string& label) {
    auto built = platform::build_webview_window(
        app_.handle(), platform::WindowBuilder(label, WebviewUrl::app("index.html")));
    EXPECT_TRUE(built.ok());
    return built.value();
  }

  // Wraps the key as {"cmd": key} and delivers it as if the given page in that window had sent it.
  // The result is either the service's JSON answer or the refusal.
  static platform::Result<nlohmann::json> call(const AppWindow& window, const std::string& page,
                                               const std::string& key) {
    return platform::memory::page_sends_message(window, page, nlohmann::json{{"cmd", key}}.dump());
  }

  ostrevan_test::MemoryApp app_;
};

struct Refusal {
  const char* label;
  const char* page;
  const char* key;
  // Which of the two errors a row expects; its message text is rebuilt below from the key.
  ErrorKind kind;  // denied: "not allowed by ACL"; not_found: passed the check, no such command
};

TEST_F(PageCommandTest, RefusesWhatTheGrantsDoNotAllowAndWhatNoServiceAnswers) {
  // denied rows cover a wrong scheme, host, port or about:blank, labels that differ from main by
  // case or extra characters, commands that are not granted, and a key with a trailing space.
  // not_found rows passed the grant check, but no service answers them.
  const std::vector<Refusal> cases = {
      {"main", "https://www.ostrevan.app/app", "plugin:os|platform", ErrorKind::denied},
      {"main", "http://localhost/index.html", "plugin:os|platform", ErrorKind::denied},
      {"main", "ovapp://localhost.evil/index.html", "plugin:os|platform", ErrorKind::denied},
      {"main", "ovapp://localhost:8080/index.html", "plugin:os|platform", ErrorKind::denied},
      {"main", "about:blank", "plugin:os|platform", ErrorKind::denied},
      {"Main", LOCAL_PAGE, "plugin:os|platform", ErrorKind::denied},
      {"main2", LOCAL_PAGE, "plugin:os|platform", ErrorKind::denied},
      {"xmain", LOCAL_PAGE, "plugin:os|platform", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:clipboard-manager|clear", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:clipboard-manager|write_html", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:os|hostname", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:global-shortcut|register", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:window-state|save_window_state", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:nothing|at_all", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:os|platform ", ErrorKind::denied},
      {"main", LOCAL_PAGE, "plugin:fs|scope-app-index", ErrorKind::not_found},
      {"main", LOCAL_PAGE, "plugin:fs|scope-app-recursive", ErrorKind::not_found},
      {"main", LOCAL_PAGE, "plugin:fs|read_file", ErrorKind::not_found},
      {"main", LOCAL_PAGE, "plugin:clipboard-manager|read_text", ErrorKind::not_found},
      {"main", LOCAL_PAGE, "plugin:app|register_listener", ErrorKind::not_found},
      {"main", LOCAL_PAGE, "plugin:window|title", ErrorKind::not_found},
      {"main", LOCAL_PAGE, "plugin:store|get", ErrorKind::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.page + " " + c.key);
    // Reuses an existing window with that label, so each label is built only once across the
    // table.
    auto caller = app_.handle().window_by_label(c.label);
    AppWindow target = caller ? *caller : window(c.label);
    auto answer = call(target, c.page, c.key);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, c.kind);
    // For example, "Command plugin:os|hostname not allowed by ACL" or "Command plugin:store|get
    // not found".
    const std::string expected =
        std::string("Command ") + c.key +
        (c.kind == ErrorKind::denied ? " not allowed by ACL" : " not found");
    EXPECT_EQ(answer.error().message, expected);
  }
}

TEST_F(PageCommandTest, ServicesAnswerTheLocalPageOfTheMainWindow) {
  const AppWindow main = window("main");
  // uname supplies the host's expected arch and os_type; os_type is sysname in lower case, so
  // Linux gives linux.
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  std::string sysname = name.sysname;
  for (char& c : sysname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // exe_extension answers an empty string and bundle_type answers JSON null.
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"plugin:os|platform", "linux"},
      {"plugin:os|family", "unix"},
      {"plugin:os|exe_extension", ""},
      {"plugin:os|arch", name.machine},
      {"plugin:os|os_type", sysname},
      {"plugin:app|version", "1.0.3"},
      {"plugin:app|name", "Ostrevan"},
      {"plugin:app|identifier", std::string(ostrevan::settings::bundle_identifier)},
      {"plugin:app|bundle_type", nullptr},
      {"plugin:app|supports_multiple_windows", true},
      {platform::command_key("app", platform::FRAMEWORK_VERSION_COMMAND),
       std::string(platform::framework_version())},
  };
  for (const auto& [key, expected] : cases) {
    auto answer = call(main, LOCAL_PAGE, key);
    ASSERT_TRUE(answer.ok()) << key << ": " << answer.error().message;
    EXPECT_EQ(answer.value(), expected) << key;
  }
  // The OS version depends on the host, so the test checks only that it is a non-empty string.
  auto version = call(main, LOCAL_PAGE, "plugin:os|version");
  ASSERT_TRUE(version.ok());
  EXPECT_TRUE(version.value().is_string() && !version.value().get<std::string>().empty());
}

TEST_F(PageCommandTest, LocaleIsTheLanguageTagOfTheMessagesLocale) {
  const AppWindow main = window("main");
  // The tag joins language and territory with a hyphen and drops any codeset or @modifier. C,
  // POSIX and C.UTF-8 yield null.
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"},
      {"C", nullptr},           {"POSIX", nullptr},      {"C.UTF-8", nullptr}};
  for (const auto& [value, expected] : cases) {
    // LC_ALL overrides the other locale variables; ScopedEnv restores it at the end of each
    // iteration.
    ostrevan_test::ScopedEnv all("LC_ALL", value);
    auto answer = call(main, LOCAL_PAGE, "plugin:os|locale");
    ASSERT_TRUE(answer.ok()) << value;
    EXPECT_EQ(answer.value(), expected) << value;
  }
}

TEST_F(PageCommandTest, MalformedMessagesAreRefusedBeforeAnyCheck) {
  const AppWindow main = window("main");
  // Messages that are empty, not JSON, JSON but not an object, lacking a non-empty string cmd, or
  // carrying args as an array are all refused with invalid_input.
  for (const char* message : {"", "not json", "[]", "\"plugin:os|platform\"", "{}", R"({"cmd": 7})",
                              R"({"cmd": ""})", R"({"cmd": "plugin:os|platform", "args": [1]})"}) {
    auto answer = platform::memory::page_sends_message(main, LOCAL_PAGE, message);
    ASSERT_FALSE(answer.ok()) << message;
    EXPECT_EQ(answer.error().kind, ErrorKind::invalid_input) << message;
  }
  // An args object is accepted, and the os platform command still answers linux.
  auto with_args = platform::memory::page_sends_message(
      main, LOCAL_PAGE, R"({"cmd": "plugin:os|platform", "args": {"ignored": true}})");
  ASSERT_TRUE(with_args.ok());
  EXPECT_EQ(with_args.value(), "linux");
}

}  // namespace
