// The shared asynchronous runtime on its own: what becomes of work it never started.
#include "core/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace platform {
namespace {

// Waits, bounded, for `condition`; the runtime offers nothing to block on.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A task that captured the application and was still queued at stop would otherwise keep it (and
// the runtime it owns) alive for ever.
TEST(AsyncRuntime, WorkStillQueuedAtStopIsDestroyedWithWhatItHolds) {
  AsyncRuntime runtime(1);
  std::atomic<bool> started = false;
  std::atomic<bool> release = false;
  ASSERT_TRUE(runtime.spawn([&] {
    started = true;
    while (!release) std::this_thread::yield();
  }));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  std::atomic<bool> ran = false;
  ASSERT_TRUE(runtime.spawn([held = std::move(held), &ran] { ran = true; }));

  std::thread stopper([&] { runtime.stop(); });
  // The runtime refuses new work from the moment it stops; only then may the busy worker finish.
  ASSERT_TRUE(eventually([&] { return !runtime.spawn([] {}); }));
  release = true;
  stopper.join();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(watch.expired()) << "queued work kept what it holds past stop";
}

}  // namespace
}  // namespace platform
