/*
 * Checks the platform thread helpers. It covers a named thread whose name is cut to the kernel's
 * limit, a refused thread start set up through the memory backend's faults, and a thread with a
 * chosen stack that can be joined only once. It also covers the Channel's three receive outcomes.
 * Each fixture test builds its memory backend before spawning, so fault settings such as refused
 * names are in place when the spawn happens.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <memory>

#include "platform/memory/memory_backend.h"

namespace platform {
namespace {

// Reads the calling thread's name into a zero-filled 32-byte buffer, so the result is an empty
// string if nothing is written.
std::string current_thread_name() {
  std::array<char, 32> buffer{};
  pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
  return buffer.data();
}

class ThreadsTest : public ::testing::Test {
 protected:
  // Thread starts of the process go to it while it lives.
  std::shared_ptr<memory::MemoryBackend> backend_ = memory::make_memory_backend();
};

TEST_F(ThreadsTest, NamedThreadCarriesItsNameCutToWhatTheKernelKeeps) {
  Channel<std::string> names;
  ASSERT_TRUE(
      spawn_named_thread("signed-pdf-watch", [&] { names.send(current_thread_name()); }).ok());
  std::optional<std::string> name;
  ASSERT_EQ(names.recv_until(DeadlineClock::now() + std::chrono::seconds(5), name),
            RecvStatus::value);
  // The 16-character name comes back as its first 15 characters, because Linux keeps 16 bytes for
  // a thread name, including the terminating zero.
  EXPECT_EQ(*name, "signed-pdf-watc");
  // A name within the limit passes through os_thread_name unchanged.
  EXPECT_EQ(os_thread_name("short"), "short");
}

TEST_F(ThreadsTest, ARefusedThreadDestroysItsClosureBeforeTheErrorReturns) {
  backend_->faults().refused_thread_names = {"signed-pdf-ready"};
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  // The closure holds the only strong reference. The expired weak_ptr therefore proves the closure
  // was destroyed by the time spawn_named_thread handed back its error.
  auto started = spawn_named_thread("signed-pdf-ready", [held = std::move(owned)] {});
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(watch.expired());
}

TEST_F(ThreadsTest, ThreadWithStackIsJoinedAndHasTheStackItAskedFor) {
  // 8 * 1024 * 1024 = 8388608 bytes. The thread reads its actual stack size back from its own
  // attributes, which may be larger, hence EXPECT_GE below.
  constexpr std::size_t stack = std::size_t{8} * 1024 * 1024;
  std::size_t seen = 0;
  auto thread = spawn_thread_with_stack("generated context creation", stack, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(thread.ok());
  ASSERT_TRUE(thread->join().ok());
  EXPECT_GE(seen, stack);
  EXPECT_FALSE(thread->join().ok()) << "a thread is joined once";
}

TEST(Channel, ReceiveEndsOnValueDeadlineOrClose) {
  Channel<int> channel;
  std::optional<int> out;
  auto start = DeadlineClock::now();
  // On an empty channel, recv_until blocks until the deadline and then reports timeout, so at
  // least 20 ms must have passed.
  EXPECT_EQ(channel.recv_until(start + std::chrono::milliseconds(20), out), RecvStatus::timeout);
  EXPECT_GE(DeadlineClock::now() - start, std::chrono::milliseconds(20));

  // The value can arrive before or after the receiver starts waiting; either way recv_until must
  // return it.
  std::thread sender([&] { channel.send(5); });
  EXPECT_EQ(channel.recv_until(DeadlineClock::now() + std::chrono::seconds(5), out),
            RecvStatus::value);
  EXPECT_EQ(out, 5);
  sender.join();

  // The value is queued before close, so the first receive still gets it and only the next one
  // sees disconnected.
  channel.send(6);
  channel.close();
  EXPECT_EQ(channel.recv_until(DeadlineClock::now() + std::chrono::seconds(5), out),
            RecvStatus::value)
      << "values sent before the close are still delivered";
  EXPECT_EQ(channel.recv_until(DeadlineClock::now() + std::chrono::seconds(5), out),
            RecvStatus::disconnected);
}

}  // namespace
}  // namespace platform
