// Threads the system names: detached workers that carry a name, a joinable thread with an explicit
// stack size, and a channel whose receive waits until a deadline on the monotonic clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace platform {

// Linux keeps at most 15 bytes of a thread's name; the full name stays with the caller for
// diagnostics and the kernel sees the cut form.
std::string os_thread_name(std::string_view name);

// Starts a detached thread with the default stack size. When the thread cannot start, the closure
// is destroyed before the error is returned, so what it owned is released either way.
Result<void> spawn_named_thread(std::string name, std::function<void()> body);

// A thread that is joined by its owner. Destroying a joinable thread that was not joined is a bug
// and aborts (as std::thread does).
class JoinableThread {
 public:
  JoinableThread() = default;
  JoinableThread(JoinableThread&& other) noexcept;
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;
  ~JoinableThread();

  Result<void> join();

 private:
  friend Result<JoinableThread> spawn_thread_with_stack(std::string name, std::size_t stack_size,
                                                        std::function<void()> body);
  unsigned long handle_ = 0;  // pthread_t
  bool joinable_ = false;
};

Result<JoinableThread> spawn_thread_with_stack(std::string name, std::size_t stack_size,
                                               std::function<void()> body);

// The clock of every deadline in the system: it does not advance while the machine sleeps, so a
// suspended laptop does not fire time-outs on wake.
using DeadlineClock = std::chrono::steady_clock;

enum class RecvStatus { value, timeout, disconnected };

// A single-consumer channel. `recv_until` waits for a value, for the deadline, or for the channel
// to be closed, whichever comes first.
template <class T>
class Channel {
 public:
  // The receiver is woken while the lock is held: it may own the channel and destroy it as soon
  // as it has its value, which must not happen while a sender is still inside the notify.
  void send(T value) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(value));
    ready_.notify_one();
  }

  // Ends the channel: a receiver gets what was sent before, then `disconnected`.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

  RecvStatus recv_until(DeadlineClock::time_point deadline, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; })) {
      return RecvStatus::timeout;
    }
    return take(out);
  }

  // Waits with no deadline: for a value or for the channel to be closed.
  RecvStatus recv(std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return take(out);
  }

 private:
  RecvStatus take(std::optional<T>& out) {
    if (queue_.empty()) return RecvStatus::disconnected;
    out.emplace(std::move(queue_.front()));
    queue_.pop_front();
    return RecvStatus::value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

// The two ends of a channel, for values that travel with the work. Dropping the sending end closes
// the channel, so a receiver whose sender is gone learns it at once instead of waiting out its
// deadline.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      drop();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { drop(); }

  void send(T value) const {
    if (channel_) channel_->send(std::move(value));
  }

 private:
  void drop() {
    if (auto channel = std::move(channel_)) channel->close();
  }
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}

  // Waits until the monotonic clock reads now plus `timeout`.
  RecvStatus recv_timeout(DeadlineClock::duration timeout, std::optional<T>& out) const {
    return channel_->recv_until(DeadlineClock::now() + timeout, out);
  }
  RecvStatus recv(std::optional<T>& out) const { return channel_->recv(out); }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel_new() {
  auto channel = std::make_shared<Channel<T>>();
  return {ChannelSender<T>(channel), ChannelReceiver<T>(channel)};
}

}  // namespace platform
