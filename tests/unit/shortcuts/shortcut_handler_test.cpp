// Presses and releases of the two hot keys, latched into at most one request per physical press.
#include "ostrevan/desktop_ai_shortcuts/shortcut_handler.h"

#include <gtest/gtest.h>

#include <array>

#include "shortcut_fixture.h"

namespace ostrevan::shortcuts {
namespace {

using platform::ShortcutState;
using shell::quick_search_shortcut;
using shell::voice_shortcut;
using Handler = testing::ShortcutFixture;

// A key paired with its state, so that each case can list a sequence of events.
struct Event {
  platform::HotKeyBinding key;
  ShortcutState state;
};

constexpr Event search_down{quick_search_shortcut, ShortcutState::pressed};
constexpr Event search_up{quick_search_shortcut, ShortcutState::released};
constexpr Event voice_down{voice_shortcut, ShortcutState::pressed};
constexpr Event voice_up{voice_shortcut, ShortcutState::released};

TEST_F(Handler, EachPhysicalPressGivesOneRequestUntilItsRelease) {
  struct Case {
    const char* story;
    std::vector<Event> events;
    std::vector<std::string> kinds;
  };
  // Each shortcut has its own latch. A press sends a request only while its latch is free, and
  // only a release of that key frees it. Key repeats, a release with no press, and presses whose
  // release never comes therefore send nothing more.
  const std::vector<Case> cases = {
      {"press, key repeats, release",
       {search_down, search_down, search_down, search_up},
       {"search"}},
      {"press, release, press, release",
       {search_down, search_up, search_down, search_up},
       {"search", "search"}},
      {"voice pressed while search is held",
       {search_down, voice_down, search_down, voice_up, search_up},
       {"search", "voice"}},
      {"a release without a press", {search_up, voice_up}, {}},
      {"a press whose release never comes",
       {voice_down, voice_down, search_down, voice_down},
       {"voice", "search"}},
      {"the release comes at last",
       {voice_down, voice_down, voice_up, voice_down},
       {"voice", "voice"}},
  };
  for (const auto& c : cases) {
    // Each case starts with both latches free, as after a release of each.
    release(quick_search_shortcut);
    release(voice_shortcut);
    record().isolated_scripts.clear();
    for (const auto& event : c.events) backend().press_hot_key(event.key, event.state);
    EXPECT_EQ(request_kinds(), c.kinds) << c.story;
  }
}

TEST_F(Handler, HotKeysThatAreNeitherShortcutAreIgnored) {
  // Same id and key, other modifiers: all three fields are compared.
  platform::HotKeyBinding lookalike = quick_search_shortcut;
  // Only the modifiers differ, so matching on id and key alone would wrongly accept this binding.
  lookalike.modifiers = platform::HOT_KEY_CONTROL;
  ShortcutLatches latches;
  for (const auto& key : {lookalike, platform::make_hot_key(platform::HOT_KEY_COMMAND, 50)}) {
    handle_global_shortcut(app(), key, ShortcutState::pressed, latches, voice_shortcut,
                           quick_search_shortcut);
  }
  EXPECT_TRUE(record().operations.empty());
  // The ignored presses left the search latch free, so `latch` returns true here.
  EXPECT_TRUE(latches.latch(DesktopShortcutKind::search)) << "the latch was not taken";
}

TEST_F(Handler, TheMonitorUnderThePointerIsCarriedWithThePress) {
  platform::MonitorInfo left;
  left.position = {-1440, 0};
  left.size = {1440, 900};
  left.work_area = {-1440, 25, 1440, 875};
  platform::MonitorInfo right;
  right.size = {1920, 1080};
  right.work_area = {0, 0, 1920, 1080};
  // The pointer at x=−700 falls inside the left monitor, which spans −1440 to 0.
  backend().set_monitors({left, right});
  backend().set_cursor_position({-700, 400});
  record().size = {1000, 700};
  press(quick_search_shortcut);
  // The window is centred in the left work area: −1440 + (1440−1000)/2 = −1220, and 25 +
  // (875−700)/2 = 112.
  EXPECT_EQ(record().position, (platform::PhysicalPosition{-1220, 112}));
}

TEST_F(Handler, WithoutAMonitorThePressStillRaisesTheWindowAndSendsTheRequest) {
  struct Case {
    const char* story;
    bool fail_cursor;
    bool fail_monitors;
    platform::PhysicalPoint cursor;
  };
  const auto cases = std::to_array<Case>({
      {"the pointer cannot be read", true, false, {10, 10}},
      {"the monitors cannot be read", false, true, {10, 10}},
      {"the pointer lies outside every monitor", false, false, {5000, 10}},
  });
  for (const auto& c : cases) {
    backend().faults().fail_cursor_position = c.fail_cursor;
    backend().faults().fail_monitor_query = c.fail_monitors;
    backend().set_cursor_position(c.cursor);
    // Full screen and the position are set directly on the record to show that, without a monitor,
    // neither is undone.
    record().fullscreen = true;
    record().position = {7, 9};
    record().operations.clear();
    record().isolated_scripts.clear();
    press(voice_shortcut);
    release(voice_shortcut);
    // Five operations: the four raising steps plus the page call. The page call is checked through
    // `request_kinds` below.
    ASSERT_EQ(record().operations.size(), 5U) << c.story;
    EXPECT_EQ(std::vector<std::string>(record().operations.begin(), record().operations.end() - 1),
              (std::vector<std::string>{"unminimize", "show_application", "show", "focus"}))
        << c.story;
    EXPECT_TRUE(record().fullscreen) << c.story;
    EXPECT_EQ(record().position, (platform::PhysicalPosition{7, 9})) << c.story;
    EXPECT_EQ(request_kinds(), std::vector<std::string>{"voice"}) << c.story;
  }
}

}  // namespace
}  // namespace ostrevan::shortcuts
