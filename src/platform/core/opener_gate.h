// Bounds the system opener. A page that keeps asking for sign-in pages (or a frame that loops)
// would otherwise start one opener after another, each with a thread waiting for it: at most one
// launch is in flight, and a launch within a second of the one before is dropped.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace platform {

class OpenerGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration MINIMUM_GAP = std::chrono::seconds(1);

  // True when a launch may start at `now`; it is then in flight until `finished`.
  bool try_start(Clock::time_point now);
  void finished();

 private:
  std::mutex mutex_;
  bool in_flight_ = false;
  std::optional<Clock::time_point> last_start_;
};

}  // namespace platform
