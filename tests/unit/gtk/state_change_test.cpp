// When a full-screen or zoom change asked of the window manager counts as done: only once the
// window stands in the wanted state at that state's size, however long the window manager takes
// over the moments in between.
#include "gtk/state_change.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

using platform::PhysicalSize;
using platform::gtk::StateChanges;
using platform::gtk::WindowNow;
using namespace std::chrono_literals;

// GDK window-state bits. PLAIN has no bit set, and a window in both states carries their bitwise
// OR.
constexpr int PLAIN = 0;
constexpr int ZOOMED = GDK_WINDOW_STATE_MAXIMIZED;
constexpr int FULL = GDK_WINDOW_STATE_FULLSCREEN;
constexpr PhysicalSize PLAIN_SIZE{800, 525};
constexpr PhysicalSize ZOOM_SIZE{1920, 1050};
constexpr PhysicalSize SCREEN_SIZE{1920, 1080};

// One scripted event. ask calls expect, reported delivers a configure and then the new state, poll
// checks applied() against applied, and done calls forget. Fields a kind does not use keep their
// defaults.
struct WindowStep {
  enum Kind { ask, reported, poll, done } kind;
  int at_ms = 0;
  int state = PLAIN;  // the window's state: the new one for `reported`
  PhysicalSize size;  // the window's size
  int flag = 0;       // for `ask`: the state asked for, and whether on
  bool on = false;
  bool applied = false;  // for `poll`: what it must say
};

// story names the case in failure messages; shown is passed to every WindowNow of the case.
struct StateCase {
  std::string story;
  bool shown;
  std::vector<WindowStep> steps;
};

TEST(StateChanges, AChangeCountsAsAppliedOnlyInTheWantedStateAtThatStatesSize) {
  // In every story, the first poll that sees the wanted state at that state's size returns false,
  // and the next poll with the same state and size returns true. A poll that sees the new state at
  // the old size never counts. When zoom and full screen are both left, the plain state at the
  // zoom's size does not count, even 1.5 s later. When the window was resized or not yet shown
  // before zooming, leaving the zoom accepts any size except the zoom's, such as 1000x700.
  const auto cases = std::to_array<StateCase>({
      {"into full screen: done once the window has been still at the new size",
       true,
       {{WindowStep::ask, 0, PLAIN, PLAIN_SIZE, FULL, true},
        {WindowStep::poll, 200, PLAIN, PLAIN_SIZE},
        {WindowStep::reported, 210, FULL, SCREEN_SIZE},
        {WindowStep::poll, 220, FULL, SCREEN_SIZE},
        {WindowStep::poll, 400, FULL, SCREEN_SIZE, 0, false, true}}},
      {"the frame of the new state around the old size is not the new state",
       true,
       {{WindowStep::ask, 0, PLAIN, PLAIN_SIZE, ZOOMED, true},
        {WindowStep::reported, 10, ZOOMED, PLAIN_SIZE},
        {WindowStep::poll, 400, ZOOMED, PLAIN_SIZE},
        {WindowStep::poll, 410, ZOOMED, ZOOM_SIZE},
        {WindowStep::poll, 420, ZOOMED, ZOOM_SIZE, 0, false, true}}},
      {"out of zoom and full screen, through a long moment at the zoom's size in neither state",
       true,
       {{WindowStep::ask, 0, PLAIN, PLAIN_SIZE, ZOOMED, true},
        {WindowStep::reported, 10, ZOOMED, ZOOM_SIZE},
        {WindowStep::poll, 20, ZOOMED, ZOOM_SIZE},
        {WindowStep::poll, 400, ZOOMED, ZOOM_SIZE, 0, false, true},
        {WindowStep::ask, 500, ZOOMED, ZOOM_SIZE, FULL, true},
        {WindowStep::reported, 510, ZOOMED | FULL, SCREEN_SIZE},
        {WindowStep::poll, 520, ZOOMED | FULL, SCREEN_SIZE},
        {WindowStep::poll, 900, ZOOMED | FULL, SCREEN_SIZE, 0, false, true},
        {WindowStep::ask, 1000, ZOOMED | FULL, SCREEN_SIZE, FULL, false},
        {WindowStep::ask, 1000, ZOOMED | FULL, SCREEN_SIZE, ZOOMED, false},
        {WindowStep::reported, 1010, PLAIN, ZOOM_SIZE},
        {WindowStep::poll, 1500, PLAIN, ZOOM_SIZE},
        {WindowStep::poll, 2500, PLAIN, ZOOM_SIZE},
        {WindowStep::poll, 2510, PLAIN, PLAIN_SIZE},
        {WindowStep::poll, 2520, PLAIN, PLAIN_SIZE, 0, false, true}}},
      {"zoomed by the user after a resize: any size but the zoom's is the plain one",
       true,
       {{WindowStep::ask, 0, PLAIN, PLAIN_SIZE, FULL, true},
        {WindowStep::reported, 10, FULL, SCREEN_SIZE},
        {WindowStep::poll, 20, FULL, SCREEN_SIZE},
        {WindowStep::poll, 400, FULL, SCREEN_SIZE, 0, false, true},
        {WindowStep::done, 400, FULL, SCREEN_SIZE},
        {WindowStep::reported, 500, PLAIN, {1000, 700}},
        {WindowStep::reported, 600, ZOOMED, ZOOM_SIZE},
        {WindowStep::ask, 700, ZOOMED, ZOOM_SIZE, ZOOMED, false},
        {WindowStep::reported, 710, PLAIN, ZOOM_SIZE},
        {WindowStep::poll, 900, PLAIN, ZOOM_SIZE},
        {WindowStep::poll, 910, PLAIN, {1000, 700}},
        {WindowStep::poll, 920, PLAIN, {1000, 700}, 0, false, true}}},
      {"zoomed before it was shown, as a restored window is: any size but the zoom's",
       false,
       {{WindowStep::ask, 0, PLAIN, PLAIN_SIZE, ZOOMED, true},
        {WindowStep::reported, 10, ZOOMED, ZOOM_SIZE},
        {WindowStep::poll, 20, ZOOMED, ZOOM_SIZE},
        {WindowStep::poll, 400, ZOOMED, ZOOM_SIZE, 0, false, true},
        {WindowStep::done, 400, ZOOMED, ZOOM_SIZE},
        {WindowStep::ask, 500, ZOOMED, ZOOM_SIZE, ZOOMED, false},
        {WindowStep::reported, 510, PLAIN, {1000, 700}},
        {WindowStep::poll, 700, PLAIN, {1000, 700}},
        {WindowStep::poll, 710, PLAIN, {1000, 700}, 0, false, true}}},
  });
  for (const StateCase& c : cases) {
    StateChanges changes;
    const auto start = StateChanges::Clock::time_point{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const WindowStep& step = c.steps[i];
      const auto at = start + std::chrono::milliseconds(step.at_ms);
      // The window as it stands at this step, with the case's shown flag.
      const WindowNow window{step.state, step.size, c.shown};
      switch (step.kind) {
        case WindowStep::ask:
          // Every ask in the table is awaited; unawaited asks are covered by the next test.
          changes.expect(step.flag, step.on, window, /*awaited=*/true, at);
          break;
        case WindowStep::reported:
          changes.saw_configure(at);
          // The mask ZOOMED | FULL names the state bits the report covers.
          changes.saw_state(step.state, ZOOMED | FULL, at);
          break;
        case WindowStep::poll:
          EXPECT_EQ(changes.applied(window, at), step.applied) << c.story << ", step " << i;
          break;
        case WindowStep::done:
          // forget discards the finished change before the user acts on the window on their own.
          changes.forget();
          break;
      }
    }
  }
}

// An unawaited request stays pending only until saw_state reports the wanted state, and asking for
// the state the window already has leaves nothing pending. The last pair asks for the same change
// twice, first unawaited and then awaited, and the change is pending afterwards.
TEST(StateChanges, AChangeNobodyWaitsForIsOverOnceReported) {
  StateChanges changes;
  const auto at = StateChanges::Clock::time_point{};
  changes.expect(FULL, true, {PLAIN, PLAIN_SIZE, true}, /*awaited=*/false, at);
  EXPECT_TRUE(changes.pending());
  changes.saw_state(FULL, FULL, at + 10ms);
  // Asked to stay as it is: nothing for the window manager to do.
  changes.expect(FULL, true, {FULL, SCREEN_SIZE, true}, /*awaited=*/false, at + 20ms);
  EXPECT_FALSE(changes.pending());
  // While someone waits, the change asked before goes on.
  changes.expect(FULL, false, {FULL, SCREEN_SIZE, true}, /*awaited=*/false, at + 30ms);
  changes.expect(FULL, false, {FULL, SCREEN_SIZE, true}, /*awaited=*/true, at + 40ms);
  EXPECT_TRUE(changes.pending());
}

}  // namespace
