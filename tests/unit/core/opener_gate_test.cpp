/*
 * Tests the gate that spaces out opener launches, then the system launcher. Each timeline hands
 * try_start a time measured from one origin and passes finished() an earlier admitted launch,
 * checking every request's admission. The timelines show one launch in flight at a time, no launch
 * within 1000 ms of the last one ending, a launch counted as ended once 5000 ms have passed,
 * refused requests that do not move the timing on, and an older launch's end that leaves a newer
 * one in flight.
 */
#include "core/opener_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// One step of a timeline: at `at`, either a launch is asked for (and `admitted` says whether it
// may start) or the launch admitted as number `launch` (counting from 0) ends.
struct Step {
  // Offset from the shared origin, not an absolute time.
  OpenerGate::Clock::duration at;
  enum { start, finish } what;
  bool admitted = false;
  std::size_t launch = 0;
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
      {"an opener that became the browser holds no launch past the hand-off limit",
       {{0ms, Step::start, true}, {4900ms, Step::start, false}, {5000ms, Step::start, true}}},
      {"the end of an older launch leaves the newer one in flight",
       {{0ms, Step::start, true},
        {5000ms, Step::start, true},
        {5100ms, Step::finish, false, 0},
        {6500ms, Step::start, false},
        {6600ms, Step::finish, false, 1},
        {6700ms, Step::start, true}}},
  };
  // Every step's time comes from this one origin, so the outcomes do not depend on how fast the
  // loop runs.
  const auto origin = OpenerGate::Clock::now();
  for (const auto& [name, steps] : timelines) {
    SCOPED_TRACE(name);
    OpenerGate gate;
    std::vector<OpenerGate::Launch> admitted;
    for (const Step& step : steps) {
      if (step.what == Step::finish) {
        ASSERT_LT(step.launch, admitted.size());
        // A launch ends through the token try_start returned; the index counts admitted launches
        // only.
        gate.finished(admitted[step.launch]);
        continue;
      }
      const std::optional<OpenerGate::Launch> launch = gate.try_start(origin + step.at);
      EXPECT_EQ(launch.has_value(), step.admitted) << step.at.count();
      if (launch) admitted.push_back(*launch);
    }
  }
}

// The system's own launcher: a second opener while the first still runs is not started.
TEST(OpenerGate, TheSystemLauncherDropsASecondOpenerWhileTheFirstRuns) {
  // The first shell sleeps half a second, so it is still running when the second is asked for,
  // which is refused as not_ready.
  auto first = process_starts().launch_detached({"sh", "-c", "sleep 0.5"});
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = process_starts().launch_detached({"sh", "-c", "exit 0"});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ErrorKind::not_ready);
}

}  // namespace
}  // namespace platform
