// The event loop of the GTK backend: posting from other threads, quitting, and what happens to
// closures the loop never runs.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "gtk/backend.h"

namespace {

using platform::backend::EventLoop;

// Builds a loop from a context whose identifier is set. On failure it records a non-fatal
// expectation with the error and returns null, so each test's ASSERT_TRUE(loop) stops there.
std::unique_ptr<EventLoop> make_loop() {
  platform::GeneratedContext context;
  context.config.identifier = "org.ostrevan.guitest";
  auto loop = platform::gtk::make_event_loop(context);
  EXPECT_TRUE(loop.ok()) << (loop.ok() ? "" : loop.error().message);
  return loop.ok() ? std::move(loop.value()) : nullptr;
}

TEST(GtkEventLoop, PostsFromWorkerThreadsRunOnTheMainThreadInOrder) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  constexpr int kThreads = 4;
  constexpr int kPosts = 50;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  // Written only inside posted closures; the test relies on those running on the main thread,
  // which all_on_main checks.
  int ran = 0;
  bool all_on_main = true;
  std::vector<std::thread> workers;
  workers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      EXPECT_FALSE(loop->is_main_thread());
      for (int i = 0; i < kPosts; ++i) {
        EXPECT_TRUE(loop->post([&, t, i] {
          all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
          seen[t].push_back(i);
          // The last of the 4 × 50 = 200 closures quits with 7, which run() then returns.
          if (++ran == kThreads * kPosts) loop->quit(7);
        }));
      }
    });
  }
  EXPECT_EQ(loop->run(), 7);
  // Workers join only after run() returns, and by then every post has run, since the 200th closure
  // is the one that quit.
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(all_on_main);
  for (const auto& posts : seen) {
    std::vector<int> expected(kPosts);
    for (int i = 0; i < kPosts; ++i) expected[i] = i;
    // Each thread's posts must keep their own order 0..49, though posts from different threads may
    // interleave.
    EXPECT_EQ(posts, expected);
  }
}

TEST(GtkEventLoop, ClosuresAfterQuitOrLeftPendingAreFreedWithoutRunning) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto owned = std::make_shared<int>(0);
  bool late_ran = false;
  ASSERT_TRUE(loop->post([&] { loop->quit(3); }));
  // Queued behind the quit: the loop stops before running it.
  ASSERT_TRUE(loop->post([&late_ran, owned] { late_ran = true; }));
  EXPECT_EQ(loop->run(), 3);
  // The refused closure also holds a copy of owned, so the final use_count of 1 shows it was freed
  // too.
  EXPECT_FALSE(loop->post([owned] {})) << "posting ends with the loop";
  loop.reset();
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(owned.use_count(), 1) << "every closure was freed";
}

TEST(GtkEventLoop, ClosuresStillQueuedAreFreedWithTheLoop) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto owned = std::make_shared<int>(0);
  bool ran = false;
  ASSERT_TRUE(loop->post([&ran, owned] { ran = true; }));
  // One count is held here and one by the queued closure's copy of owned.
  EXPECT_EQ(owned.use_count(), 2);
  loop.reset();
  EXPECT_FALSE(ran);
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(GtkEventLoop, QuitBeforeRunReturnsAtOnce) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  // Quitting before the loop has started is kept, so run() sees it and returns 5.
  loop->quit(5);
  EXPECT_EQ(loop->run(), 5);
}

TEST(GtkEventLoop, ASecondLiveLoopIsRefused) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  platform::GeneratedContext context;
  // Asked for while the first loop is still alive; the refusal comes with kind not_ready.
  auto second = platform::gtk::make_event_loop(context);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, platform::ErrorKind::not_ready);
}

}  // namespace
