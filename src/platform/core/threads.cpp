/*
 * Starts named pthreads after asking the process-wide seam for leave, handing each thread a heap
 * record with its name and body, which the new thread then owns. spawn_named_thread detaches the
 * thread at once. spawn_thread_with_stack returns a JoinableThread that must be joined before it
 * is destroyed or assigned over, or the process terminates.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <utility>

#include "core/process.h"

namespace platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  // Takes the record back from the raw pointer, so the name and closure are freed when the body
  // returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  pthread_setname_np(pthread_self(), os_thread_name(start->name).c_str());
  start->body();
  return nullptr;
}

// Starts a pthread that owns `start`. On failure the start record (and so the closure) is
// destroyed here, before the error goes back to the caller.
Result<pthread_t> start_thread(std::unique_ptr<ThreadStart> start, const pthread_attr_t* attr) {
  // A refusal returns while start still owns the record, so the closure is destroyed on this
  // thread.
  if (auto allowed = process_starts().check_thread_start(start->name); !allowed)
    return allowed.error();
  pthread_t thread{};
  // Released before pthread_create because the new thread owns the record from the moment it runs.
  ThreadStart* raw = start.release();
  if (int error = pthread_create(&thread, attr, &thread_main, raw); error != 0) {
    // pthread_create failed, so no thread will ever free the record; ownership is taken back and
    // it is freed here.
    std::unique_ptr<ThreadStart> reclaimed(raw);
    reclaimed.reset();
    return make_error(ErrorKind::io, std::strerror(error));
  }
  return thread;
}

}  // namespace

std::string os_thread_name(std::string_view name) {
  // Linux thread names hold 16 bytes including the terminator, so a name such as
  // "opener-reap-long" keeps only its first 15 bytes.
  constexpr std::size_t max_bytes = 15;
  return std::string(name.substr(0, max_bytes));
}

Result<void> spawn_named_thread(std::string name, std::function<void()> body) {
  auto thread = start_thread(
      std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)}), nullptr);
  if (!thread) return thread.error();
  pthread_detach(thread.value());
  return success();
}

JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a thread that has not been joined terminates the process, as std::thread
    // does.
    if (joinable_) std::terminate();
    handle_ = std::exchange(other.handle_, 0);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

JoinableThread::~JoinableThread() {
  if (joinable_) std::terminate();
}

Result<void> JoinableThread::join() {
  if (!joinable_) return make_error(ErrorKind::not_ready, "thread is not joinable");
  // Cleared before joining, so even after a failed join the object can be destroyed without
  // terminating.
  joinable_ = false;
  if (int error = pthread_join(static_cast<pthread_t>(handle_), nullptr); error != 0) {
    return make_error(ErrorKind::io, std::strerror(error));
  }
  return success();
}

Result<JoinableThread> spawn_thread_with_stack(std::string name, std::size_t stack_size,
                                               std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int error = pthread_attr_setstacksize(&attr, stack_size); error != 0) {
    return make_error(ErrorKind::invalid_input, std::strerror(error));
  }
  auto thread = start_thread(
      std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)}), &attr);
  if (!thread) return thread.error();
  JoinableThread joinable;
  // The pthread_t is stored as unsigned long, and join casts it back.
  joinable.handle_ = static_cast<unsigned long>(thread.value());
  joinable.joinable_ = true;
  return joinable;
}

}  // namespace platform
