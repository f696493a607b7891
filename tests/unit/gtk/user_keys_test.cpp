// Which key presses in the view count as the user's act: each real press once, whatever the
// engine delivers again, whatever X repeats, and whatever release went to another window.
#include "gtk/user_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::gtk::UserKeys;

// Two distinct keycodes, so the tables can mix presses of different keys.
constexpr std::uint16_t KEY_A = 38;
constexpr std::uint16_t KEY_B = 56;

// press_inert passes false as pressed()'s third argument. focus_lost clears what UserKeys
// remembers of held keys, as when the release went to another window. A release has no counts
// value to check.
struct Step {
  enum Kind { press, press_inert, release, focus_lost } kind;
  std::uint16_t keycode = 0;
  std::uint32_t time = 0;
  bool counts = false;  // for presses: whether it is the user's act
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

TEST(UserKeys, EachRealPressCountsOnce) {
  // A press delivered again with the same keycode and server time never counts, whether it comes
  // before or after its release or after presses of other keys. Later presses of a key still held
  // also do not count until a release is seen. After the clock passes 0xFFFFFFFF, a press at time
  // 5 counts, and the old time 0xFFFFFFF0 is treated as a repeat. An inert press counts for
  // nothing and does not stop the next key from counting. After focus_lost, a press of a held key
  // counts again.
  const auto cases = std::to_array<Case>({
      {"a press and its release", {{Step::press, KEY_A, 10, true}, {Step::release, KEY_A, 17}}},
      {"the engine's second delivery after the release",
       {{Step::press, KEY_A, 10, true},
        {Step::release, KEY_A, 17},
        {Step::press, KEY_A, 10, false},
        {Step::press, KEY_A, 90, true}}},
      {"the engine's second delivery before the release",
       {{Step::press, KEY_A, 10, true},
        {Step::press, KEY_A, 10, false},
        {Step::release, KEY_A, 17},
        {Step::press, KEY_A, 90, true}}},
      {"auto-repeat of a held key",
       {{Step::press, KEY_A, 10, true},
        {Step::press, KEY_A, 510, false},
        {Step::press, KEY_A, 540, false},
        {Step::release, KEY_A, 560},
        {Step::press, KEY_A, 600, true}}},
      {"the engine's second delivery after a press of another key",
       {{Step::press, KEY_A, 10, true},
        {Step::press, KEY_B, 20, true},
        {Step::release, KEY_A, 25},
        {Step::press, KEY_A, 10, false},
        {Step::release, KEY_B, 30},
        {Step::press, KEY_B, 20, false},
        {Step::press, KEY_A, 90, true}}},
      {"two keys at the same moment, each delivered again",
       {{Step::press, KEY_A, 10, true},
        {Step::press, KEY_B, 10, true},
        {Step::press, KEY_A, 10, false},
        {Step::press, KEY_B, 10, false}}},
      {"another key while one is held",
       {{Step::press, KEY_A, 10, true}, {Step::press, KEY_B, 20, true}}},
      {"the server's clock wrapping",
       {{Step::press, KEY_A, 0xFFFFFFF0U, true},
        {Step::release, KEY_A, 0xFFFFFFF8U},
        {Step::press, KEY_A, 5, true},
        {Step::press, KEY_A, 0xFFFFFFF0U, false}}},
      {"Escape or a lone modifier, and the key after it",
       {{Step::press_inert, KEY_A, 10, false},
        {Step::release, KEY_A, 15},
        {Step::press, KEY_B, 20, true}}},
      {"a release that went to another window",
       {{Step::press, KEY_A, 10, true}, {Step::focus_lost}, {Step::press, KEY_A, 900, true}}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserKeys keys;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::press:
        case Step::press_inert:
          // The third argument says whether this press could be a user act at all. Inert presses
          // pass false and are expected to return false.
          EXPECT_EQ(keys.pressed(step.keycode, step.time, step.kind == Step::press), step.counts)
              << "step " << i;
          break;
        case Step::release:
          keys.released(step.keycode);
          break;
        case Step::focus_lost:
          keys.focus_lost();
          break;
      }
    }
  }
}

}  // namespace
