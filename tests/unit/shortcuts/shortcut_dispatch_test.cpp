// One accepted press on the main window and its page: trust before any window work, full screen
// and zoom left, centring, and the request the page is handed.
#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "shortcut_fixture.h"

namespace ostrevan::shortcuts {
namespace {

namespace memory = platform::memory;

using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WorkArea;
using Dispatch = testing::ShortcutFixture;

// Builds a monitor whose bounds equal its work area, which is all the centring code reads here.
platform::MonitorInfo monitor_with(WorkArea area) {
  platform::MonitorInfo monitor;
  monitor.position = {area.x, area.y};
  monitor.size = {area.width, area.height};
  monitor.work_area = area;
  return monitor;
}

TEST(CentreInWorkArea, PlacesTheWindowInTheMiddleAndNeverLeftOrAboveTheArea) {
  constexpr int largest = std::numeric_limits<int>::max();
  constexpr unsigned widest = std::numeric_limits<unsigned>::max();
  struct Case {
    const char* story;
    WorkArea area;
    PhysicalSize window;
    PhysicalPosition expected;
  };
  // The centre is (area minus window) divided by 2, added to the area's origin and clamped to it.
  // Example: x = (1440−1000)/2 = 220 and y = 25 + (875−700)/2 = 112. On the left monitor, x =
  // −1280 + 140 = −1140. In the last case the sum passes the int maximum and saturates there.
  const std::vector<Case> cases = {
      {"below a menu bar", {0, 25, 1440, 875}, {1000, 700}, {220, 112}},
      {"wider and taller than the area", {0, 25, 1440, 875}, {2000, 1000}, {0, 25}},
      {"wider only", {100, 0, 1440, 875}, {1441, 75}, {100, 400}},
      {"an odd free space rounds down", {0, 0, 1001, 3}, {0, 0}, {500, 1}},
      {"a monitor left of the main one", {-1280, 0, 1280, 1024}, {1000, 700}, {-1140, 162}},
      {"far to the right saturates", {largest - 10, 0, widest, 10}, {0, 10}, {largest, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centre_in_work_area(c.area, c.window), c.expected) << c.story;
  }
}

TEST(TrustedPage, OnlyTheHostedApplicationOverHttpsIsTrusted) {
  const std::string www(settings::www_app_host);
  const std::string apex(settings::apex_app_host);
  const std::string dev(settings::dev_app_host);
  struct Case {
    std::string url;
    bool trusted;
  };
  // Only https on one of the three app hosts counts, with any port and a scheme in any case. Every
  // other kind of address is rejected: http, a custom scheme, wss, a look-alike suffix host, the
  // host hidden in a query, about:blank, an empty string or an unparsable string.
  const std::vector<Case> cases = {
      {"https://" + www + "/app", true},
      {"https://" + apex + "/", true},
      {"https://" + dev + "/home", true},
      {"HTTPS://" + www + ":8443/app?q=1#x", true},
      {"http://" + www + "/app", false},
      {"ovapp://localhost/index.html", false},
      {"https://evil.example/", false},
      {"https://" + www + ".evil.example/", false},
      {"https://evil.example/?u=https://" + www, false},
      {"wss://" + www + "/", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_page_url(c.url), c.trusted) << c.url;
}

TEST(ShortcutRequest, IsCompactJsonWithItsMembersInKeyOrder) {
  EXPECT_EQ(desktop_shortcut_request_json(1700000000123, 3, DesktopShortcutKind::search),
            R"({"at":1700000000123,"id":3,"kind":"search"})");
  // The largest 64-bit id is printed in full digits, not in exponent form.
  EXPECT_EQ(desktop_shortcut_request_json(0, 18446744073709551615ULL, DesktopShortcutKind::voice),
            R"({"at":0,"id":18446744073709551615,"kind":"voice"})");
  const auto epoch = std::chrono::system_clock::time_point{};
  // A time before the epoch clamps to 0 instead of wrapping around.
  EXPECT_EQ(epoch_milliseconds(epoch - std::chrono::seconds(1)), 0U);
  // 1999 microseconds truncate to 1 millisecond.
  EXPECT_EQ(epoch_milliseconds(epoch + std::chrono::microseconds(1999)), 1U);
  EXPECT_EQ(epoch_milliseconds(epoch + std::chrono::seconds(1700000000)), 1700000000000U);
}

// Full screen and zoom take effect on a later turn of the loop, as a window manager applies them.
bool enter_states(const platform::ApplicationHandle& app, const platform::AppWindow& window,
                  bool fullscreen, bool maximized) {
  // If the backend refuses to enter a state, this returns false straight away instead of waiting.
  if (fullscreen && !window.set_fullscreen(true).ok()) return false;
  if (maximized && !window.set_maximized(true).ok()) return false;
  // The loop keeps running until both states read back as requested.
  return memory::run_until(app, [&] {
    return window.is_fullscreen().value() == fullscreen &&
           window.is_maximized().value() == maximized;
  });
}

TEST_F(Dispatch, WithAMonitorTheWindowLeavesFullScreenAndZoomAndIsCentredBeforeItIsRaised) {
  record().size = {1000, 700};
  ASSERT_TRUE(enter_states(app(), main_window(), true, true));
  // Confirms that the window really covers the screen before dispatch begins.
  ASSERT_EQ(main_window().outer_size().value(), memory::SCREEN_SIZE);
  record().operations.clear();
  const auto before = std::chrono::system_clock::now();
  // The request's id is the counter's value before dispatch. Dispatch takes that value and
  // advances the counter.
  const std::uint64_t id = desktop_shortcut_counter.load();
  dispatch_desktop_shortcut(app(), monitor_with({0, 25, 1440, 875}), DesktopShortcutKind::search);
  // At first the call only undoes minimize, full screen and zoom. Moving, raising and the page
  // call wait for later turns of the loop.
  EXPECT_EQ(record().operations,
            (std::vector<std::string>{"unminimize", "unfullscreen", "unmaximize"}))
      << "nothing is centred or raised while the window still covers the screen";
  ASSERT_TRUE(memory::run_until(app(), [&] { return !requests().empty(); }));
  const auto at = requests().at(0).at("at").get<std::uint64_t>();
  EXPECT_EQ(
      record().operations,
      (std::vector<std::string>{
          "unminimize", "unfullscreen", "unmaximize", "move 220,112", "show_application", "show",
          "focus",
          "evaluate_isolated_script " +
              page_call_text::app_page_call_head("__ostrevanDesktopShortcut") + R"({"at":)" +
              std::to_string(at) + R"(,"id":)" + std::to_string(id) + R"(,"kind":"search"});)"}));
  // The request's `at` timestamp comes from the moment of dispatch, so it falls between the two
  // readings taken around it.
  EXPECT_GE(at, epoch_milliseconds(before));
  EXPECT_LE(at, epoch_milliseconds(std::chrono::system_clock::now()));
}

TEST_F(Dispatch, FromEitherStateTheWindowIsCentredAtTheSizeItReturnsTo) {
  struct Case {
    const char* story;
    bool fullscreen;
    bool maximized;
    std::vector<std::string> left;
  };
  // Full screen always brings an unmaximize as well, even without zoom. The move to 2160,212 is
  // 1920 + (1280−800)/2 and (1024−600)/2.
  const std::vector<Case> cases = {
      // A window manager may hide the zoom of a window in full screen: both are left.
      {"full screen", true, false, {"unfullscreen", "unmaximize"}},
      {"zoomed", false, true, {"unmaximize"}},
      {"both", true, true, {"unfullscreen", "unmaximize"}},
  };
  for (const auto& c : cases) {
    record().size = {800, 600};
    ASSERT_TRUE(enter_states(app(), main_window(), c.fullscreen, c.maximized)) << c.story;
    record().operations.clear();
    dispatch_desktop_shortcut(app(), monitor_with({1920, 0, 1280, 1024}),
                              DesktopShortcutKind::voice);
    // Focus is the last window step, so the loop runs until focus arrives and then until idle,
    // letting the page call finish.
    ASSERT_TRUE(memory::run_until(app(), [&] { return record().focused; })) << c.story;
    memory::run_until_idle(app());
    std::vector<std::string> expected{"unminimize"};
    expected.insert(expected.end(), c.left.begin(), c.left.end());
    expected.insert(expected.end(), {"move 2160,212", "show_application", "show", "focus"});
    // The last operation, the page call, is left out because its text holds a timestamp.
    EXPECT_EQ(std::vector<std::string>(record().operations.begin(), record().operations.end() - 1),
              expected)
        << c.story;
    EXPECT_FALSE(main_window().is_fullscreen().value()) << c.story;
    EXPECT_FALSE(main_window().is_maximized().value()) << c.story;
    // The flag is reset so the next case waits for its own focus.
    record().focused = false;
  }
}

TEST_F(Dispatch, AWindowClosedWhileItLeavesFullScreenIsNeitherRaisedNorSentAnything) {
  ASSERT_TRUE(enter_states(app(), main_window(), true, false));
  record().operations.clear();
  dispatch_desktop_shortcut(app(), monitor_with({0, 0, 1920, 1080}), DesktopShortcutKind::search);
  // The window closes while it is still leaving full screen, before the deferred steps run.
  ASSERT_TRUE(main_window().close_window().ok());
  memory::run_until_idle(app());
  EXPECT_EQ(record().operations,
            (std::vector<std::string>{"unminimize", "unfullscreen", "unmaximize", "close"}));
  // Neither the window nor the application is shown once the window has closed.
  EXPECT_EQ(backend().application_shown_count(), 0);
}

TEST_F(Dispatch, AWindowInNeitherStateIsOnlyMoved) {
  record().size = {800, 600};
  dispatch_desktop_shortcut(app(), monitor_with({1920, 0, 1280, 1024}), DesktopShortcutKind::voice);
  // A window that is neither full screen nor zoomed gets no unfullscreen or unmaximize. It is
  // still unminimized first.
  EXPECT_EQ(std::vector<std::string>(record().operations.begin(), record().operations.end() - 1),
            (std::vector<std::string>{"unminimize", "move 2160,212", "show_application", "show",
                                      "focus"}));
}

TEST_F(Dispatch, UntrustedPagesAreRaisedButSentNothingAndUseUpNoIds) {
  const std::string www(settings::www_app_host);
  const std::uint64_t first = desktop_shortcut_counter.load();
  for (const std::optional<std::string>& url :
       {std::optional<std::string>("ovapp://localhost/index.html"),
        std::optional<std::string>("http://" + www + "/app"), std::optional<std::string>()}) {
    record().url = url;
    record().operations.clear();
    // Without a monitor nothing is moved, so only the raising steps remain.
    dispatch_desktop_shortcut(app(), std::nullopt, DesktopShortcutKind::search);
    EXPECT_EQ(record().operations,
              (std::vector<std::string>{"unminimize", "show_application", "show", "focus"}))
        << url.value_or("no address");
  }
  EXPECT_TRUE(record().isolated_scripts.empty());
  // An untrusted or unknown address takes no id. The next trusted page therefore starts from the
  // same counter value.
  EXPECT_EQ(desktop_shortcut_counter.load(), first);
  record().url = "https://" + std::string(settings::dev_app_host) + "/home";
  dispatch_desktop_shortcut(app(), std::nullopt, DesktopShortcutKind::voice);
  dispatch_desktop_shortcut(app(), std::nullopt, DesktopShortcutKind::search);
  ASSERT_EQ(requests().size(), 2U);
  // Consecutive presses on a trusted page take consecutive ids.
  EXPECT_EQ(requests()[0].at("id"), first);
  EXPECT_EQ(requests()[1].at("id"), first + 1);
}

TEST_F(Dispatch, AFailingScriptOrShowDoesNotStopTheOtherSteps) {
  backend().faults().fail_evaluate_script = true;
  backend().faults().fail_show_application = true;
  const std::uint64_t first = desktop_shortcut_counter.load();
  dispatch_desktop_shortcut(app(), std::nullopt, DesktopShortcutKind::search);
  // A failed `show_application` is not recorded, and the steps after it still run.
  EXPECT_EQ(std::vector<std::string>(record().operations.begin(), record().operations.end() - 1),
            (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(desktop_shortcut_counter.load(), first + 1) << "the id taken is not given back";
}

TEST_F(Dispatch, APressWithTheMainWindowClosedDoesNothing) {
  ASSERT_TRUE(main_window().close_window().ok());
  record().operations.clear();
  const std::uint64_t first = desktop_shortcut_counter.load();
  // Neither a hot-key press nor a direct dispatch touches a closed window or takes an id.
  press(shell::quick_search_shortcut);
  dispatch_desktop_shortcut(app(), monitor_with({0, 0, 1920, 1080}), DesktopShortcutKind::voice);
  EXPECT_TRUE(record().operations.empty());
  EXPECT_EQ(backend().application_shown_count(), 0);
  EXPECT_EQ(desktop_shortcut_counter.load(), first);
}

}  // namespace
}  // namespace ostrevan::shortcuts
