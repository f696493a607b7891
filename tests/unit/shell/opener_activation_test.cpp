#include "ostrevan/shell/opener_activation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ostrevan::shell {
namespace {

using namespace std::chrono_literals;
using Clock = OpenerActivation::Clock;

// What happens, in order, and what the activation answers to each request.
enum class Step { press, gesture_launch, plain_launch, print };
struct Event {
  Clock::duration after;  // since the event before
  Step step;
  bool admitted = false;  // for the requests
};

struct ActivationCase {
  std::string name;
  std::vector<Event> events;
};

void PrintTo(const ActivationCase& c, std::ostream* os) {
  *os << c.name;
}

class ActivationSequence : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(ActivationSequence, AnswersEachRequestAsTheUsersPressesAllow) {
  Clock::time_point now{};
  OpenerActivation activation([&] { return now; });
  // Past the free launch, so each case starts from a client that has used it.
  now += 1h;
  ASSERT_TRUE(activation.admit_launch(false));
  for (std::size_t index = 0; index < GetParam().events.size(); ++index) {
    const Event& event = GetParam().events[index];
    SCOPED_TRACE(index);
    now += event.after;
    switch (event.step) {
      case Step::press:
        activation.note_user_action();
        break;
      case Step::gesture_launch:
        EXPECT_EQ(activation.admit_launch(true), event.admitted);
        break;
      case Step::plain_launch:
        EXPECT_EQ(activation.admit_launch(false), event.admitted);
        break;
      case Step::print:
        EXPECT_EQ(activation.admit_print(), event.admitted);
        break;
    }
  }
}

constexpr auto kLast = OpenerActivation::LIFETIME;
constexpr auto kTick = 1ms;

INSTANTIATE_TEST_SUITE_P(
    Presses, ActivationSequence,
    ::testing::Values(
        ActivationCase{"nothing_without_a_press",
                       {{0s, Step::gesture_launch, false},
                        {0s, Step::plain_launch, false},
                        {0s, Step::print, false}}},
        // One click that asks again and again (30 window.open calls) starts one browser.
        ActivationCase{"a_press_is_spent_by_the_first_request",
                       {{0s, Step::press},
                        {10ms, Step::gesture_launch, true},
                        {0s, Step::gesture_launch, false},
                        {0s, Step::print, false}}},
        // A click the page ignored, and a navigation to the identity provider much later.
        ActivationCase{"a_press_lasts_a_few_seconds",
                       {{0s, Step::press},
                        {kLast, Step::gesture_launch, true},
                        {0s, Step::press},
                        {kLast + kTick, Step::gesture_launch, false},
                        {0s, Step::press},
                        {20s, Step::print, false}}},
        // A frame that navigates without a gesture of its own, on a timer, while the user clicks
        // the application's content: the frame is refused and the click stays for the page.
        ActivationCase{"a_navigation_without_the_gesture_leaves_the_press",
                       {{0s, Step::press},
                        {0s, Step::plain_launch, false},
                        {100ms, Step::plain_launch, false},
                        {100ms, Step::gesture_launch, true}}},
        ActivationCase{"a_later_press_starts_its_own_time",
                       {{0s, Step::press}, {4s, Step::press}, {4s, Step::gesture_launch, true}}},
        // Printing and the browser share the user's action.
        ActivationCase{"print_spends_the_press_too",
                       {{0s, Step::press},
                        {0s, Step::print, true},
                        {0s, Step::gesture_launch, false},
                        {0s, Step::press},
                        {0s, Step::gesture_launch, true},
                        {0s, Step::print, false}}}),
    [](const auto& info) { return info.param.name; });

TEST(OpenerActivation, TheFirstLaunchAfterStartIsFreeAndPrintingIsNot) {
  Clock::time_point now{};
  OpenerActivation activation([&] { return now; });
  EXPECT_FALSE(activation.admit_print());
  EXPECT_TRUE(activation.admit_launch(false));
  EXPECT_FALSE(activation.admit_launch(false));
  EXPECT_FALSE(activation.admit_launch(true));
  // The free launch went to a request that came with a press: that press is spent with it.
  OpenerActivation pressed([&] { return now; });
  pressed.note_user_action();
  EXPECT_TRUE(pressed.admit_launch(true));
  EXPECT_FALSE(pressed.admit_launch(true));
}

}  // namespace
}  // namespace ostrevan::shell
