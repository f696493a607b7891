// The setup hook on the in-memory backend: its order, its window, and its failure table.
#include "ostrevan/shell/setup.h"

#include <gtest/gtest.h>

#include <array>

#include "../app_page_call_text.h"
#include "ostrevan/app_page/page_call.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/menu.h"
#include "ostrevan/shell/run.h"
#include "ostrevan/shell/startup_scripts.h"
#include "ostrevan_test/memory_app.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"

namespace ostrevan::shell {
namespace {

namespace memory = platform::memory;

class SetupTest : public ::testing::Test {
 protected:
  // Every test starts with an application whose hook has not run yet. Tests call run_setup
  // themselves so they can set fault switches first.
  void SetUp() override { start_app(); }

  // A fresh backend and application, replacing any earlier ones.
  void start_app() {
    // emplace destroys the earlier MemoryApp before building the new one, so faults set for one
    // case of the hot-key table do not carry over to the next.
    app_.emplace();
    platform::AppBuilder builder;
    builder.builder_add_plugin(platform::deep_link_plugin());
    // A fatal assertion inside this helper returns only from the helper; the calling test keeps
    // running after a failed start.
    ASSERT_TRUE(app_->start(std::move(builder), create_generated_context()));
  }

  const platform::ApplicationHandle& app() const { return app_->handle(); }
  memory::MemoryBackend& backend() const { return app_->backend(); }

  // Runs the hook with standard error captured.
  platform::Result<void> run_setup(std::string& stderr_text) {
    ::testing::internal::CaptureStderr();
    // Capture starts before the hook and is read back right after it, so the text holds only what
    // the hook wrote.
    auto result = setup_app(app());
    stderr_text = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Dereferences the lookup unchecked, so it may be called only after the hook has created `main`.
  memory::WindowRecord& main_record() {
    return memory::window_record(*app().window_by_label("main"));
  }

  std::optional<ostrevan_test::MemoryApp> app_;
};

TEST_F(SetupTest, BuildsTheMainWindowAsTheClientShowsIt) {
  std::string err;
  ASSERT_TRUE(run_setup(err).ok());
  EXPECT_EQ(err, "");
  auto window = app().window_by_label("main");
  ASSERT_TRUE(window.has_value());
  const auto& config = main_record().config;
  EXPECT_EQ(config.title, "Ostrevan");
  EXPECT_EQ(config.url.kind, platform::WebviewUrl::Kind::app);
  EXPECT_EQ(config.url.value, "index.html");
  EXPECT_EQ(config.inner_size, (platform::LogicalSize{1440, 900}));
  EXPECT_EQ(config.min_inner_size, (platform::LogicalSize{1024, 768}));
  EXPECT_TRUE(config.resizable);
  EXPECT_TRUE(config.centered);
  EXPECT_TRUE(config.visible);
  EXPECT_EQ(config.title_bar_style, platform::TitleBarStyle::visible);
  // The order matters: desktop init first, then the shortcut flags, then the page-call relay. The
  // hot-key table reads index 1 as the flags script.
  ASSERT_EQ(config.scripts.size(), 3U);
  EXPECT_EQ(config.scripts[0].source, desktop_init_script());
  // Both flags are true because no hot key was refused here.
  EXPECT_EQ(config.scripts[1].source, shortcut_flags_script(true, true));
  EXPECT_EQ(config.scripts[2].source, app_page::page_call_relay_script());
  for (const auto& script : config.scripts) EXPECT_TRUE(script.main_frame_only);
  EXPECT_TRUE(static_cast<bool>(config.on_navigation));
  EXPECT_EQ(backend().registered_hot_keys(),
            (std::vector<platform::HotKeyBinding>{quick_search_shortcut, voice_shortcut}));
  EXPECT_NE(app().plugin_by_name("global-shortcut"), nullptr);
  ASSERT_TRUE(backend().installed_menu().has_value());
}

// Each id is the modifiers shifted left by 16 plus the key code: 0x2000 << 16 | 49 (0x31) gives
// 0x20000031, and 0x2200 << 16 | 0x31 gives 0x22000031.
TEST(HotKeyBindings, CarryTheServicesNumbering) {
  EXPECT_EQ(quick_search_shortcut.modifiers, 0x2000U);
  EXPECT_EQ(quick_search_shortcut.key_code, 49U);
  EXPECT_EQ(quick_search_shortcut.id, 0x20000031U);
  EXPECT_EQ(voice_shortcut.modifiers, 0x2200U);
  EXPECT_EQ(voice_shortcut.id, 0x22000031U);
}

TEST_F(SetupTest, RefusedHotKeysAreReportedAfterBothAttemptsAndTheHookGoesOn) {
  struct Case {
    bool refuse_search;
    bool refuse_voice;
    std::string_view stderr_text;
    std::string_view flags;
  };
  // Both registrations are always attempted. Refusals are reported quick-search first, and the
  // flags script records which shortcut got through. The case with no refusal is covered by the
  // first test.
  const auto cases = std::to_array<Case>({
      {true, true,
       "Ostrevan global quick-search shortcut unavailable\nOstrevan global voice shortcut "
       "unavailable\n",
       "{search:false,voice:false}"},
      {true, false, "Ostrevan global quick-search shortcut unavailable\n",
       "{search:false,voice:true}"},
      {false, true, "Ostrevan global voice shortcut unavailable\n", "{search:true,voice:false}"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags));
    // A fresh application per case, so refused ids from the previous case are gone.
    start_app();
    if (c.refuse_search) backend().faults().refused_hot_key_ids.insert(quick_search_shortcut.id);
    if (c.refuse_voice) backend().faults().refused_hot_key_ids.insert(voice_shortcut.id);
    std::string err;
    ASSERT_TRUE(run_setup(err).ok());
    EXPECT_EQ(err, c.stderr_text);
    const std::string& flags_script = main_record().config.scripts.at(1).source;
    // On a mismatch, only the first 80 characters of the script are printed, which is where the
    // flags assignment sits.
    EXPECT_TRUE(flags_script.starts_with(
        "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = " + std::string(c.flags) + ";\n"))
        << flags_script.substr(0, 80);
  }
}

TEST_F(SetupTest, AWindowThatCannotBeCreatedFailsTheHook) {
  backend().faults().refuse_window_creation = true;
  std::string err;
  auto result = run_setup(err);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "window creation refused");
  // The menu comes after the window, so its absence shows the hook returned at the window step.
  EXPECT_FALSE(backend().installed_menu().has_value()) << "the hook stops at the failing step";
}

TEST_F(SetupTest, AMenuThatCannotBeInstalledFailsTheHookAfterTheWindowExists) {
  backend().faults().refuse_menu_install = true;
  std::string err;
  ASSERT_FALSE(run_setup(err).ok());
  // The failing menu step leaves the window that was created before it in place.
  EXPECT_TRUE(app().window_by_label("main").has_value());
}

TEST_F(SetupTest, ASecondShortcutServiceCannotBeAdded) {
  // With a global-shortcut service already added, the hook's own registration of it fails, and so
  // does the hook.
  ASSERT_TRUE(app().app_add_plugin(platform::GlobalShortcutBuilder().plugin_builder_build()).ok());
  std::string err;
  EXPECT_FALSE(run_setup(err).ok());
}

TEST_F(SetupTest, TheDeepLinkServiceTakesItsSchemeFromTheConfiguration) {
  const platform::DeepLinkService* service = platform::deep_link_state(app());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(platform::deep_link_schemes(*service), std::vector<std::string>{"ostrevan"});
}

TEST_F(SetupTest, DeepLinkEventsReachThePageOfMain) {
  std::string err;
  ASSERT_TRUE(run_setup(err).ok());
  // The delivery is checked with `main` showing the application's page on www_app_host.
  main_record().url = "https://" + std::string(settings::www_app_host) + "/app";
  ASSERT_TRUE(platform::deep_link_open_urls(app(), {"ostrevan://callback?code=1"}).ok());
  // The deep-link event reaches the page through the main queue, so the queue is pumped before the
  // scripts are read.
  memory::run_until_idle(app());
  const auto& scripts = main_record().isolated_scripts;
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], page_call_text::app_page_call_head("__ostrevanAuthCallback") +
                            "\"ostrevan://callback?code=1\");");
}

TEST_F(SetupTest, TheNavigationHookAppliesThePolicy) {
  std::string err;
  ASSERT_TRUE(run_setup(err).ok());
  const auto& hook = main_record().config.on_navigation;
  EXPECT_TRUE(hook(platform::parse_url("ovapp://localhost/index.html").value(), {}));
  EXPECT_FALSE(
      hook(platform::parse_url("https://" + std::string(settings::identity_provider_host) + "/x")
               .value(),
           {}));
  // Only the refused sign-in page leads to a launched command, and no press in the view came
  // before it.
  EXPECT_EQ(backend().launched_commands().size(), 1U);
}

TEST_F(SetupTest, SubFramesAndNewWindowsHaveTheirOwnHooks) {
  std::string err;
  ASSERT_TRUE(run_setup(err).ok());
  const platform::WindowConfig& config = main_record().config;
  ASSERT_TRUE(config.on_frame_navigation);
  ASSERT_TRUE(config.on_new_window);
  // A frame asking for a sign-in page is refused, and nothing is opened for it.
  EXPECT_FALSE(config.on_frame_navigation(
      platform::parse_url("https://" + std::string(settings::identity_provider_host) + "/x")
          .value()));
  EXPECT_TRUE(config.on_frame_navigation(platform::parse_url("https://example.org/").value()));
  // Refusing a frame opens nothing outside, while a new-window request launches exactly one
  // command.
  EXPECT_TRUE(backend().launched_commands().empty());
  config.on_new_window(platform::parse_url("https://example.org/").value());
  EXPECT_EQ(backend().launched_commands().size(), 1U);
}

// The window's user actions reach the navigation policy: a sign-in page opens outside once on its
// own and once more after each press in the view, for a navigation that came from a gesture; a
// navigation without one asks the user instead, once.
TEST_F(SetupTest, UserActionsInTheMainViewLetTheNextSignInPageOpen) {
  std::string err;
  ASSERT_TRUE(run_setup(err).ok());
  const platform::Url signin =
      platform::parse_url("https://" + std::string(settings::identity_provider_host) + "/x")
          .value();
  auto main = app().window_by_label("main");
  ASSERT_TRUE(main.has_value());
  // Worked count: with no press, the launch is free (1 command); the first and second presses
  // raise it to 2 and 3. In each round, only the first of the three tries launches.
  for (std::size_t presses = 0; presses < 3; ++presses) {
    if (presses > 0) memory::user_acts_in_window(*main);
    for (int tries = 0; tries < 3; ++tries) {
      // The view itself never follows the sign-in page: every try returns false, whether or not it
      // launches.
      EXPECT_FALSE(main_record().config.on_navigation(signin, {true}));
    }
    EXPECT_EQ(backend().launched_commands().size(), presses + 1);
  }
  memory::user_acts_in_window(*main);
  // The press is there, but the navigation carries no gesture. Nothing is launched; a question
  // dialog is queued instead.
  EXPECT_FALSE(main_record().config.on_navigation(signin, {false}));
  // The dialog comes through the main queue, so it is counted only after pumping.
  memory::run_until_idle(app());
  EXPECT_EQ(backend().launched_commands().size(), 3U);
  EXPECT_EQ(backend().question_dialogs().size(), 1U);
}

// Printing needs a press in the view too, and spends it.
TEST_F(SetupTest, APrintRequestNeedsAUserAction) {
  std::string err;
  ASSERT_TRUE(run_setup(err).ok());
  auto main = app().window_by_label("main");
  ASSERT_TRUE(main.has_value());
  // The first request, with no press, is refused. After one press, one request passes and the next
  // is refused again.
  EXPECT_FALSE(memory::page_asks_to_print(*main));
  memory::user_acts_in_window(*main);
  EXPECT_TRUE(memory::page_asks_to_print(*main));
  EXPECT_FALSE(memory::page_asks_to_print(*main));
}

}  // namespace
}  // namespace ostrevan::shell
