// Work that the application's quit waits for, for a bounded time: a file half written when the
// process ends is worse than a quit that takes a moment longer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace platform {

// How long a quit waits for held work to finish, and then, once told to give up, to undo what
// it began. Past both the process ends whatever is still running.
inline constexpr std::chrono::seconds EXIT_FINISH_WAIT{4};
inline constexpr std::chrono::seconds EXIT_GIVE_UP_WAIT{1};

// The holds of one application. Once closed (a quit is under way) no new hold is given out.
class ExitHolds {
 public:
  bool acquire();
  void release();
  bool giving_up() const { return give_up_.load(std::memory_order_acquire); }

  // Refuses new holds; gives the held work `finish` to end, then tells it to give up and waits
  // `give_up` more. Returns true when nothing is held any more.
  bool close_and_wait(DeadlineClock::duration finish, DeadlineClock::duration give_up);
  void close();

 private:
  bool wait_released(std::unique_lock<std::mutex>& lock, DeadlineClock::duration limit);

  std::mutex mutex_;
  std::condition_variable released_;
  int held_ = 0;
  bool closed_ = false;
  std::atomic<bool> give_up_{false};
};

// One piece of held work; the quit waits for it while it lives. Moved with the work, never
// copied.
class ExitHold {
 public:
  explicit ExitHold(std::shared_ptr<ExitHolds> holds) : holds_(std::move(holds)) {}
  ExitHold(ExitHold&& other) noexcept = default;
  ExitHold& operator=(ExitHold&& other) noexcept {
    if (this != &other) {
      drop();
      holds_ = std::move(other.holds_);
    }
    return *this;
  }
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  ~ExitHold() { drop(); }

  // True once the quit has waited long enough: the work should stop and undo what it began.
  bool should_give_up() const { return holds_ && holds_->giving_up(); }

 private:
  void drop() {
    if (auto holds = std::move(holds_)) holds->release();
  }
  std::shared_ptr<ExitHolds> holds_;
};

}  // namespace platform
