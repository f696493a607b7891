#include "core/opener_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// One step of a timeline: at `at`, either a launch is asked for (and `admitted` says whether it
// may start) or the launch in flight ends.
struct Step {
  OpenerGate::Clock::duration at;
  enum { start, finish } what;
  bool admitted = false;
};

TEST(OpenerGate, OneLaunchInFlightAndNoneWithinASecondOfTheLast) {
  const std::vector<std::pair<std::string, std::vector<Step>>> timelines = {
      {"first launch", {{0ms, Step::start, true}}},
      {"second while the first runs, even after a second",
       {{0ms, Step::start, true}, {1500ms, Step::start, false}}},
      {"second right after the first ended",
       {{0ms, Step::start, true}, {10ms, Step::finish}, {20ms, Step::start, false}}},
      {"second a second after the first ended",
       {{0ms, Step::start, true}, {10ms, Step::finish}, {1000ms, Step::start, true}}},
      {"a dropped request does not move the second on",
       {{0ms, Step::start, true},
        {10ms, Step::finish},
        {900ms, Step::start, false},
        {1000ms, Step::start, true}}},
  };
  const auto origin = OpenerGate::Clock::now();
  for (const auto& [name, steps] : timelines) {
    SCOPED_TRACE(name);
    OpenerGate gate;
    for (const Step& step : steps) {
      if (step.what == Step::finish) {
        gate.finished();
      } else {
        EXPECT_EQ(gate.try_start(origin + step.at), step.admitted) << step.at.count();
      }
    }
  }
}

// The system's own launcher: a second opener while the first still runs is not started.
TEST(OpenerGate, TheSystemLauncherDropsASecondOpenerWhileTheFirstRuns) {
  auto first = process_starts().launch_detached({"sh", "-c", "sleep 0.5"});
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = process_starts().launch_detached({"sh", "-c", "exit 0"});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ErrorKind::not_ready);
}

}  // namespace
}  // namespace platform
