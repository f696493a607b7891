/*
 * Guards both calls with one mutex; try_start numbers each accepted launch, and finished clears
 * the in-flight flag only for the newest number.
 */
#include "core/opener_gate.h"

namespace platform {

std::optional<OpenerGate::Launch> OpenerGate::try_start(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_start_) {
    const Clock::duration since = now - *last_start_;
    // Once HANDOFF_LIMIT has passed, a launch still in flight no longer blocks the next one; only
    // the one-second gap does.
    if (since < MINIMUM_GAP || (in_flight_ && since < HANDOFF_LIMIT)) return std::nullopt;
  }
  in_flight_ = true;
  last_start_ = now;
  return ++latest_;
}

void OpenerGate::finished(Launch launch) {
  std::lock_guard lock(mutex_);
  if (launch == latest_) in_flight_ = false;
}

}  // namespace platform
