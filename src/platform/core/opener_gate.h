// Bounds the system opener. A page that keeps asking for sign-in pages (or a frame that loops)
// would otherwise start one opener after another, each with a thread waiting for it: at most one
// launch is in flight, and a launch within a second of the one before is dropped.
//
// A launch is in flight until its opener exits, or for HANDOFF_LIMIT at most: an opener that
// finds no browser running becomes the browser (xdg-open execs it) and lives as long as it does,
// and the user's later sign-ins must not wait for that window to close. Each opener that stays
// is a browser instance of its own, so their waiting threads stay few.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace platform {

class OpenerGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Launch = std::uint64_t;
  static constexpr Clock::duration MINIMUM_GAP = std::chrono::seconds(1);
  static constexpr Clock::duration HANDOFF_LIMIT = std::chrono::seconds(5);

  // The launch's number when one may start at `now`; it is then in flight until `finished`.
  std::optional<Launch> try_start(Clock::time_point now);
  // The end of an older launch leaves a newer one in flight.
  void finished(Launch launch);

 private:
  std::mutex mutex_;
  Launch latest_ = 0;
  bool in_flight_ = false;
  std::optional<Clock::time_point> last_start_;
};

}  // namespace platform
