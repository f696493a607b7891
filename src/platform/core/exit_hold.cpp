#include "platform/exit_hold.h"

namespace platform {

bool ExitHolds::acquire() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++held_;
  return true;
}

void ExitHolds::release() {
  // Notified under the lock: the waiter may end the process as soon as it wakes.
  std::lock_guard lock(mutex_);
  --held_;
  released_.notify_all();
}

void ExitHolds::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool ExitHolds::wait_released(std::unique_lock<std::mutex>& lock, DeadlineClock::duration limit) {
  return released_.wait_until(lock, DeadlineClock::now() + limit, [&] { return held_ == 0; });
}

bool ExitHolds::close_and_wait(DeadlineClock::duration finish, DeadlineClock::duration give_up) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  if (wait_released(lock, finish)) return true;
  give_up_.store(true, std::memory_order_release);
  return wait_released(lock, give_up);
}

}  // namespace platform
