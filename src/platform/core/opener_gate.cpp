#include "core/opener_gate.h"

namespace platform {

bool OpenerGate::try_start(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (in_flight_ || (last_start_ && now - *last_start_ < MINIMUM_GAP)) return false;
  in_flight_ = true;
  last_start_ = now;
  return true;
}

void OpenerGate::finished() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
}

}  // namespace platform
