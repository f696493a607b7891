/*
 * Exercises the single-instance guard end to end: a first copy runs in-process through TestRun
 * with the service under test, while a second copy is either this test binary spawned again or the
 * forwarding and claiming functions called directly. A spawned child carries a marker variable
 * that lets one of the DISABLED tests act as its body, and its exit status tells how it ended.
 * Forwarded launches reach the fixture through a recorder callback that pushes each one, with the
 * name of the thread that ran it, into a shared Channel the tests read with a deadline. The
 * endpoint tests build fresh runtime, temporary and cache folders for each case, damage them in
 * one way each, and check where prepare_socket_path and claim_place put the socket and that a
 * second call finds the same place. Hand-written raw sockets stand in for clients or running
 * copies that misbehave.
 */
#include "services/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "ostrevan_test/memory_app.h"
#include "ostrevan_test/temp_dir.h"
#include "platform/services.h"
#include "platform/threads.h"
#include "services/single_instance_protocol.h"
#include "services/single_instance_socket.h"

// The process environment; start_second_copy copies every entry of it into each child, so the
// child sees the XDG_RUNTIME_DIR the fixture set.
extern char** environ;

namespace {

using namespace platform;
using namespace platform::single_instance;
using ostrevan_test::ScopedEnv;
using ostrevan_test::TempDir;
using ostrevan_test::TestRun;

// Names the endpoint: with a runtime folder of this user the socket ends up at
// <runtime>/IDENTIFIER/IDENTIFIER.sock, and the marker variable carries the same name to the
// child, which passes it to context_for.
constexpr const char* IDENTIFIER = "test.ostrevan.single-instance";
// Set in the environment of a child started by these tests: the child then plays the second copy.
constexpr const char* SECOND_COPY_ENV = "OSTREVAN_TEST_SECOND_COPY";
// Upper bound for every wait on a child or a callback; a test that reaches it fails instead of
// hanging.
constexpr auto WAIT = std::chrono::seconds(10);

// One launch as the recorder callback saw it, plus the name of the thread the callback ran on.
struct Received {
  std::vector<std::string> args;
  std::string cwd;
  std::string thread_name;
};

// Linux limits thread names to 15 characters plus the terminating NUL, hence 16 bytes; the
// zero-filled array keeps the result terminated even if the call fails.
std::string current_thread_name() {
  std::array<char, 16> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

// /proc/self/exe links to the running binary, so a child spawned from it is this same test
// program.
std::filesystem::path self_executable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

// Waits for a child to end without polling: a pidfd becomes readable when the process exits.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  // pidfd_open is reached through syscall; when it fails the result is nullopt, the same as a
  // timeout.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  pollfd ready{pidfd, POLLIN, 0};
  // poll returns 1 once the child has exited, 0 on timeout and -1 on error; any result but 1 is
  // treated as a stuck child.
  const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  ::close(pidfd);
  // A stuck child is killed and reaped so it does not outlive the test.
  if (polled != 1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  int status = 0;
  // The raw wait status goes back to the caller, which decodes it with WIFEXITED and WEXITSTATUS.
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

// Starts this test binary again, in `cwd` and with `argv`, to play the second copy; its standard
// error goes to `stderr_path` when one is given.
pid_t start_second_copy(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                        const std::filesystem::path& stderr_path = {}) {
  // The child gets the parent's environment plus SECOND_COPY_ENV=IDENTIFIER, the marker that keeps
  // the DISABLED bodies from skipping.
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  env_strings.push_back(std::string(SECOND_COPY_ENV) + "=" + IDENTIFIER);
  std::vector<char*> env;
  env.reserve(env_strings.size() + 1);
  // Pointers are taken only after every string is in place, so no later growth of env_strings can
  // move the buffers they point into; both vectors must outlive posix_spawn.
  for (auto& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);
  // posix_spawn takes non-const char pointers, so the arguments are copied into strings owned
  // here; argv[0] is whatever the caller put first.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  arg_pointers.reserve(args.size() + 1);
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child starts in cwd, which is the directory it later reports with its launch.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child's own test report would only clutter this one's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Without a path the child's standard error is inherited from this process.
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  // self_executable() returns a temporary path; its c_str() stays valid until the end of this full
  // expression, which covers the spawn.
  const int rc = ::posix_spawn(&pid, self_executable().c_str(), &actions, nullptr,
                               arg_pointers.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // -1 on failure, which callers reject with ASSERT_GT(child, 0).
  return rc == 0 ? pid : -1;
}

// A service that ends the process with status 3 as soon as it is set up: the second copy must be
// gone before it gets there.
class EndsProcessOnSetUp final : public Plugin {
 public:
  std::string_view name() const override { return "later-service"; }
  // _exit skips destructors and exit handlers, so status 3 reaches the parent unchanged.
  Result<void> initialize(const ApplicationHandle&) override { ::_exit(3); }
};

// The body of the second copy. Only runs in a child started by the tests below.
TEST(SingleInstanceSecondCopy, DISABLED_ForwardsAndEnds) {
  if (std::getenv(SECOND_COPY_ENV) == nullptr) {
    GTEST_SKIP() << "plays the second copy only when started by the single-instance tests";
  }
  // The guard is added ahead of EndsProcessOnSetUp, so a copy that found a running one has to end
  // during the guard's set-up to avoid status 3.
  AppBuilder builder;
  builder.builder_add_plugin(single_instance_plugin(nullptr));
  builder.builder_add_plugin(std::make_unique<EndsProcessOnSetUp>());
  // context_for gets the identifier carried in the marker variable, so parent and child name the
  // same endpoint.
  auto app = build_app(std::move(builder), ostrevan_test::context_for(std::getenv(SECOND_COPY_ENV)),
                       memory::make_memory_backend());
  // Reaching this line means the copy did not end itself.
  ::_exit(app.ok() ? 4 : 5);
}

// The same, with a short wait for the running copy and the socket in $XDG_RUNTIME_DIR only.
TEST(SingleInstanceSecondCopy, DISABLED_ForwardsWithAShortWait) {
  if (std::getenv(SECOND_COPY_ENV) == nullptr) {
    GTEST_SKIP() << "plays the second copy only when started by the single-instance tests";
  }
  SingleInstanceOptions options;
  // The runtime folder is the one inherited from the fixture's environment, the temporary folder
  // is the fixed path "/nonexistent" and no cache folder is given.
  options.location = EndpointLocation{std::getenv("XDG_RUNTIME_DIR"), "/nonexistent", std::nullopt};
  // A 500 ms wait for the acknowledgement keeps the case where the running copy never answers
  // short.
  options.forward_timeout = std::chrono::milliseconds(500);
  AppBuilder builder;
  builder.builder_add_plugin(make_single_instance_plugin(std::move(options)));
  builder.builder_add_plugin(std::make_unique<EndsProcessOnSetUp>());
  auto app = build_app(std::move(builder), ostrevan_test::context_for(std::getenv(SECOND_COPY_ENV)),
                       memory::make_memory_backend());
  ::_exit(app.ok() ? 4 : 5);
}

// A bare client socket for sending bytes the protocol helpers would never produce.
struct RawClient {
  UniqueFd fd;

  static RawClient connect_to(const std::filesystem::path& path) {
    // SOCK_CLOEXEC keeps the descriptor out of any child spawned meanwhile.
    RawClient client{UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A 5-second receive time-out bounds answer(): a listener that neither answers nor closes
    // makes recv fail with a timeout, which answer reports as a failed expectation.
    timeval bound{5, 0};
    ::setsockopt(client.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // EXPECT rather than ASSERT because this helper returns a value; a failed connect still yields
    // a client whose later sends and receives fail.
    EXPECT_EQ(::connect(client.fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    return client;
  }

  void send_bytes(std::string_view bytes) const {
    // The listener may already have hung up on an oversized prefix; that is the point.
    (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Half-closes the connection: the listener reads end of stream while this side can still receive
  // a reply.
  void finish_sending() const { ::shutdown(fd.get(), SHUT_WR); }

  // What the listener answered before hanging up: "" when it closed without an acknowledgement.
  // Fails the test when the listener neither answers nor hangs up within the bound.
  std::string answer() const {
    // A single byte is read: any reply at all makes the result non-empty and so fails the
    // bad-client cases.
    char byte = 0;
    const ssize_t got = ::recv(fd.get(), &byte, 1, 0);
    if (got == 1) return std::string(1, byte);
    // 0 is an orderly close and ECONNRESET a close with unread data still queued; a timeout or any
    // other error fails the check.
    EXPECT_TRUE(got == 0 || errno == ECONNRESET)
        << "the listener kept a bad client: " << std::strerror(errno);
    return "";
  }
};

// Builds a frame whose 4-byte big-endian length prefix may disagree with the payload, so tests can
// announce lengths that lie. Example: announced 12 gives the bytes 0x00 0x00 0x00 0x0C, then the
// payload as given.
std::string frame_with_length(std::string_view payload, std::uint32_t announced) {
  std::string frame;
  for (int shift = 24; shift >= 0; shift -= 8)
    frame += static_cast<char>((announced >> shift) & 0xff);
  return frame + std::string(payload);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The callback holds its own reference to the Channel rather than to the fixture; each call
  // records the arguments, the directory and the current thread's name.
  SingleInstanceCallback recorder() {
    return [received = received_](const ApplicationHandle&, std::vector<std::string> args,
                                  std::string cwd) {
      received->send(Received{std::move(args), std::move(cwd), current_thread_name()});
    };
  }

  // Starts the in-process first copy with one service; on failure it records the error and returns
  // nullptr, which every caller checks with ASSERT_NE before going on.
  std::unique_ptr<TestRun> start_first_copy(std::unique_ptr<Plugin> service) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::move(service));
    auto run = TestRun::start(std::move(plugins), IDENTIFIER);
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error().message);
    // std::move(run).value() moves the TestRun out of the result.
    return run.ok() ? std::move(run).value() : nullptr;
  }

  // Fixture defaults: the recorder, runtime_ as runtime folder, "/nonexistent" as temporary
  // folder, no cache folder, and a 300 ms read time-out far below RawClient's 5-second bound, so
  // silent clients are dropped before that bound.
  SingleInstanceOptions options() {
    SingleInstanceOptions options;
    options.callback = recorder();
    options.location = EndpointLocation{runtime_.path().string(), "/nonexistent", std::nullopt};
    options.read_timeout = std::chrono::milliseconds(300);
    return options;
  }

  // Where a first copy started with options() listens; the endpoint tests assert this layout for a
  // runtime folder owned by this user.
  std::filesystem::path socket_path() const {
    return runtime_.path() / IDENTIFIER / (std::string(IDENTIFIER) + ".sock");
  }

  // Waits up to WAIT for the next recorded launch; any status other than a value, a timeout for
  // one, yields nullopt.
  std::optional<Received> next_received() {
    std::optional<Received> out;
    if (received_->recv_until(DeadlineClock::now() + WAIT, out) != RecvStatus::value)
      return std::nullopt;
    return out;
  }
  // A deadline of now makes this a non-blocking look at what is already queued; it is true only
  // when the Channel reports a timeout.
  bool nothing_received() {
    std::optional<Received> out;
    return received_->recv_until(DeadlineClock::now(), out) == RecvStatus::timeout;
  }

  // Plays a second copy in-process with a 5-second bound. An empty optional means nobody listened
  // there, as ExitRemovesTheSocket shows; an error means the running copy refused, as
  // APeerOfAnotherUserIsRefused shows.
  Result<std::optional<Forwarded>> forward(const LaunchMessage& message) {
    const auto frame = encode_launch_message(message);
    EXPECT_TRUE(frame.ok());
    return forward_to_running_copy(socket_path(), *frame, std::chrono::milliseconds(5000));
  }

  // The very next recorded launch must carry the same args and cwd, so an older, duplicated or
  // lost launch shows up as a mismatch.
  void expect_forwarded_and_received(const LaunchMessage& message) {
    const auto forwarded = forward(message);
    ASSERT_TRUE(forwarded.ok()) << forwarded.error().message;
    EXPECT_TRUE(forwarded->has_value());
    const auto got = next_received();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, message.args);
    EXPECT_EQ(got->cwd, message.cwd);
  }

  // Members are built in declaration order, so runtime_ exists before runtime_env_ reads its path.
  TempDir runtime_;
  // Children spawned by start_second_copy inherit this value through environ.
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  std::shared_ptr<Channel<Received>> received_ = std::make_shared<Channel<Received>>();
};

TEST_F(SingleInstanceTest, ASecondCopyForwardsItsLaunchOnceAndEndsWithStatusZero) {
  auto run = start_first_copy(single_instance_plugin(recorder()));
  ASSERT_NE(run, nullptr);
  TempDir elsewhere;
  // The two flags make the child run only the DISABLED body; the URL with a space and the trailing
  // empty argument check that arguments arrive byte for byte, empty ones included.
  const std::vector<std::string> argv = {
      self_executable().string(), "--gtest_also_run_disabled_tests",
      "--gtest_filter=SingleInstanceSecondCopy.DISABLED_ForwardsAndEnds",
      "ostrevan://auth/callback?code=42&state=s t", ""};
  // The child runs from another folder, so the recorded cwd proves the launch came from the child.
  const pid_t child = start_second_copy(elsewhere.path(), argv);
  ASSERT_GT(child, 0);
  const auto status = wait_for_exit(child, WAIT);
  ASSERT_TRUE(status) << "the second copy did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  // 3: a later service was set up; 4 or 5: the copy went on with its start-up.
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const auto got = next_received();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, argv);
  // canonical because the child's working directory comes back with symbolic links resolved, which
  // the TempDir path as written may not be.
  EXPECT_EQ(got->cwd, std::filesystem::canonical(elsewhere.path()).string());
  // The callback must run on the thread named async_worker, not the test's own thread.
  EXPECT_EQ(got->thread_name, "async_worker");
  // The next launch is the next callback: the child's was delivered exactly once.
  expect_forwarded_and_received(LaunchMessage{{"/bin/later"}, "/"});
}

TEST_F(SingleInstanceTest, TheListenerDropsBadClientsAndKeepsServing) {
  SingleInstanceOptions options = this->options();
  auto run = start_first_copy(make_single_instance_plugin(std::move(options)));
  ASSERT_NE(run, nullptr);
  // A well-formed payload, used whole for the announced length and cut to its first 5 bytes for
  // the truncated cases.
  const std::string valid = R"({"args":["x"],"cwd":"/"})";
  struct Case {
    const char* what;
    std::string bytes;
    bool hangs_up;  // whether the client ends its side after sending
  };
  // Every case expects an empty answer. The wrong-shape case announces 12, the exact byte count of
  // {"args":"x"}, so only the content is wrong; the oversized one announces MAX_PAYLOAD_SIZE + 1
  // but sends 1024 bytes, so the prefix alone must be rejected; the two that keep their side open
  // rely on the listener's read time-out.
  const auto cases = std::to_array<Case>({
      {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"a JSON payload of the wrong shape", frame_with_length(R"({"args":"x"})", 12), true},
      {"an oversized prefix", frame_with_length(std::string(1024, 'a'), MAX_PAYLOAD_SIZE + 1),
       true},
      {"a zero length", frame_with_length("", 0), true},
      {"a truncated payload",
       frame_with_length(valid.substr(0, 5), static_cast<std::uint32_t>(valid.size())), true},
      {"a silent client", "", false},
      {"a client that stalls mid-message",
       frame_with_length(valid.substr(0, 5), static_cast<std::uint32_t>(valid.size())), false},
  });
  // A fresh connection per case, closed at the end of its iteration.
  for (const auto& c : cases) {
    const auto client = RawClient::connect_to(socket_path());
    client.send_bytes(c.bytes);
    if (c.hangs_up) client.finish_sending();
    EXPECT_EQ(client.answer(), "") << c.what;
  }
  // None of the bad clients reached the callback.
  EXPECT_TRUE(nothing_received());
  // Several bad clients at once do not hold up a good one either.
  const auto silent_a = RawClient::connect_to(socket_path());
  // Both stay connected and silent until the test ends while the good launch below must still be
  // delivered.
  const auto silent_b = RawClient::connect_to(socket_path());
  expect_forwarded_and_received(LaunchMessage{{"/bin/good", "ostrevan://x"}, "/home"});
}

// A socket bound and never removed: what a copy that crashed leaves behind.
void leave_stale_socket_at(const std::filesystem::path& path) {
  // The parent directory is made private first, as a running copy's would be.
  ASSERT_TRUE(ensure_private_dir(path.parent_path()).ok());
  // Bound but never listened on; the descriptor closes when stale goes out of scope, leaving a
  // socket file that refuses connections.
  const UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // ASSERT in a void helper only returns from it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedCopyIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(leave_stale_socket_at(socket_path()));
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  // The first copy must take over the path the stale socket holds and serve on it.
  auto run = start_first_copy(make_single_instance_plugin(options()));
  ASSERT_NE(run, nullptr);
  expect_forwarded_and_received(LaunchMessage{{"/bin/after-crash"}, "/"});
}

TEST_F(SingleInstanceTest, CopiesStartingTogetherOverAStaleSocketMakeOneListener) {
  ASSERT_NO_FATAL_FAILURE(leave_stale_socket_at(socket_path()));
  // Nobody accepts on the winner's socket, so the others' launches wait in it unacknowledged,
  // handed over all the same; what matters is that none of them unlinks the winner's socket and
  // listens beside it.
  constexpr int COPIES = 4;
  // Atomic because all four threads update them; kept[i] is written only by thread i.
  std::atomic<int> listening{0};
  std::atomic<int> forwarding{0};
  // The winner's Listening is stored here so it is not destroyed while the other threads are still
  // claiming.
  std::vector<std::optional<Listening>> kept(COPIES);
  {
    // The jthreads join when this block ends, so the counts are final when checked below.
    std::vector<std::jthread> copies;
    copies.reserve(COPIES);
    for (int i = 0; i < COPIES; ++i) {
      copies.emplace_back([&, i] {
        // Every thread claims the same path with the same message and a 300 ms wait.
        auto claim = claim_endpoint(
            socket_path(),
            [] {
              return encode_launch_message(LaunchMessage{{"copy"}, "/"});
            },
            std::chrono::milliseconds(300));
        if (claim.ok() && std::holds_alternative<Listening>(*claim)) {
          ++listening;
          kept[i] = std::get<Listening>(std::move(*claim));
        } else if (claim.ok() && std::holds_alternative<Forwarded>(*claim)) {
          ++forwarding;
        }
      });
    }
  }
  // Exactly one winner and three forwards; a failed claim counts as neither and so also fails
  // these checks.
  EXPECT_EQ(listening.load(), 1);
  EXPECT_EQ(forwarding.load(), COPIES - 1);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  SingleInstanceOptions options = this->options();
  // The listener is told to expect someone else, so this process is the foreign peer.
  options.expected_peer_uid = ::geteuid() + 1;
  auto run = start_first_copy(make_single_instance_plugin(std::move(options)));
  ASSERT_NE(run, nullptr);
  // The claim is refused, so the forward fails and the callback never runs.
  const auto forwarded = forward(LaunchMessage{{"/bin/intruder"}, "/"});
  EXPECT_FALSE(forwarded.ok());
  EXPECT_TRUE(nothing_received());
}

TEST_F(SingleInstanceTest, AnotherUserCannotEvenReachTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user in a child";
  auto run = start_first_copy(make_single_instance_plugin(options()));
  ASSERT_NE(run, nullptr);
  const std::string path = socket_path().string();
  // fork rather than spawn so the child can drop privileges and then try the connect itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls between fork and _exit: the parent has threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group. The connect must fail with EACCES, the error for a path whose directory denies
    // search.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating NUL too.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::_exit(rc == 0 ? 11 : (errno == EACCES ? 0 : 12));
  }
  const auto status = wait_for_exit(child, WAIT);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0)
      << "10: could not drop privileges; 11: connected; 12: other error";
}

TEST_F(SingleInstanceTest, ExitRemovesTheSocket) {
  auto run = start_first_copy(make_single_instance_plugin(options()));
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  // end() stops the first copy; the socket must be gone right after it returns.
  run->end();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  // With the socket gone a new copy finds nobody and becomes the first.
  const auto forwarded = forward(LaunchMessage{{"x"}, "/"});
  ASSERT_TRUE(forwarded.ok());
  // ok with no value: nobody was there to forward to.
  EXPECT_FALSE(forwarded->has_value());
}

// Without a runtime folder the copies meet in the recorded directory, and they still meet there.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderCopiesMeetInTheRecordedDirectory) {
  TempDir tmp;
  TempDir cache;
  SingleInstanceOptions options = this->options();
  // No runtime folder, so the first copy has to use a directory under tmp that the cache folder
  // records.
  const EndpointLocation location{std::nullopt, tmp.path(), cache.path()};
  options.location = location;
  auto run = start_first_copy(make_single_instance_plugin(std::move(options)));
  ASSERT_NE(run, nullptr);
  // A second call with the same location must yield the path the running copy already listens on,
  // one private directory below tmp.
  const auto path = prepare_socket_path(IDENTIFIER, location);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(path->parent_path().parent_path(), tmp.path());
  const auto frame = encode_launch_message(LaunchMessage{{"/bin/second"}, "/"});
  ASSERT_TRUE(frame.ok());
  const auto forwarded = forward_to_running_copy(*path, *frame, std::chrono::seconds(5));
  ASSERT_TRUE(forwarded.ok()) << forwarded.error().message;
  EXPECT_TRUE(forwarded->has_value());
  const auto got = next_received();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"/bin/second"});
}

// With no private place at all, the copy starts without the guard and says so once.
TEST_F(SingleInstanceTest, WithNoPrivatePlaceTheCopyStartsUnguardedAndSaysSoOnce) {
  TempDir tmp;
  SingleInstanceOptions options = this->options();
  options.location = EndpointLocation{std::nullopt, tmp.path(), std::nullopt};
  ::testing::internal::CaptureStderr();
  // options is copied, not moved, because the second copy below reuses it.
  auto first = start_first_copy(make_single_instance_plugin(options));
  const std::string told = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(told.find("without the single-instance guard"), std::string::npos) << told;
  // Exactly one line: the warning is not repeated.
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "nothing made where nothing is kept";
  // A second unguarded copy starts too rather than being turned away or ended.
  auto second = start_first_copy(make_single_instance_plugin(options));
  EXPECT_NE(second, nullptr);
}

// A runtime folder, a shared temporary folder and a cache folder of their own for each case.
struct Places {
  // Declared first so it exists before the paths below are derived from it; run and tmp are
  // created, cache is not.
  TempDir base;
  std::filesystem::path run = base.path() / "run";
  std::filesystem::path tmp = base.path() / "tmp";
  std::filesystem::path cache = base.path() / "cache";

  Places() {
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(tmp);
  }
  // The temporary and cache folders are fixed; only the runtime folder varies, nullopt meaning
  // none is set.
  EndpointLocation location(std::optional<std::string> runtime_dir) const {
    return EndpointLocation{std::move(runtime_dir), tmp, cache};
  }
  std::filesystem::path runtime_socket() const {
    return run / IDENTIFIER / (std::string(IDENTIFIER) + ".sock");
  }
};

// lstat so a link is judged by itself; true only for a real directory owned by this user with mode
// exactly 0700.
bool only_this_user_enters(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

// -1 when nothing is there, so a removed path reads the same before and after.
uid_t owner_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Tests run as root, which can hand a file to another user: the way to play that user here.
constexpr uid_t OTHER_USER = 65534;
// lchown changes a link itself rather than its target.
void give_to_other_user(const std::filesystem::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), OTHER_USER, OTHER_USER), 0) << std::strerror(errno);
}

TEST(SingleInstanceEndpoint, TheSocketLivesInTheRuntimeFolderWhenItIsThisUsersOwn) {
  const Places places;
  const auto path = prepare_socket_path(IDENTIFIER, places.location(places.run.string()));
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, places.runtime_socket());
  EXPECT_TRUE(only_this_user_enters(path->parent_path()));

  // Our own directory that others may only enter is ours to close, not a reason to stop.
  ::chmod(path->parent_path().c_str(), 0755);
  // Loosened to 0755 the directory is still ours, so preparation tightens it back to 0700 and
  // keeps the same path.
  const auto again = prepare_socket_path(IDENTIFIER, places.location(places.run.string()));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, places.runtime_socket());
  EXPECT_TRUE(only_this_user_enters(again->parent_path()));
}

// Whatever is wrong with the runtime folder, the start goes on in a directory of an unguessable
// name in the shared temporary folder, found again by the next start, and what another user put
// in the way is left as it was.
TEST(SingleInstanceEndpoint, AnUnfitRuntimeFolderSendsTheSocketToARecordedPrivateDirectory) {
  const bool root = ::geteuid() == 0;
  const std::string runtime_dir_name(IDENTIFIER);
  struct Case {
    const char* what;
    bool needs_root;
    std::function<std::optional<std::string>(const Places&)> prepare;
  };
  // Each preparer damages a fresh Places and returns the runtime folder to use. For the too-long
  // case the socket path holds 100 d's, IDENTIFIER twice at 29 characters each and ".sock": 163
  // characters before the base path, more than the 108 bytes of a Linux socket address.
  const std::vector<Case> cases = {
      {"no runtime folder", false, [](const Places&) { return std::nullopt; }},
      {"an empty one", false, [](const Places&) { return std::string(); }},
      {"a relative one", false, [](const Places&) { return std::string("run"); }},
      {"a missing one", false, [](const Places& p) { return (p.base.path() / "gone").string(); }},
      {"one every user may write into", false,
       [](const Places& p) {
         ::chmod(p.run.c_str(), 01777);
         return p.run.string();
       }},
      {"a link where our directory goes", false,
       [](const Places& p) {
         std::filesystem::create_directory(p.base.path() / "elsewhere");
         ::chmod((p.base.path() / "elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(p.base.path() / "elsewhere", p.run / IDENTIFIER);
         return p.run.string();
       }},
      {"a file where our directory goes", false,
       [](const Places& p) {
         std::ofstream(p.run / IDENTIFIER) << "x";
         return p.run.string();
       }},
      {"our directory open to every writer", false,
       [](const Places& p) {
         std::filesystem::create_directory(p.run / IDENTIFIER);
         ::chmod((p.run / IDENTIFIER).c_str(), 0777);
         return p.run.string();
       }},
      {"a path too long for a socket address", false,
       [](const Places& p) {
         const auto deep = p.run / std::string(100, 'd');
         std::filesystem::create_directories(deep);
         return deep.string();
       }},
      {"our directory made by another user first", true,
       [](const Places& p) {
         std::filesystem::create_directory(p.run / IDENTIFIER);
         ::chmod((p.run / IDENTIFIER).c_str(), 0700);
         give_to_other_user(p.run / IDENTIFIER);
         return p.run.string();
       }},
      {"another user's runtime folder", true,
       [](const Places& p) {
         give_to_other_user(p.run);
         return p.run.string();
       }},
      {"no runtime folder and the old guessable name taken by another user", true,
       [](const Places& p) {
         const auto guessable =
             p.tmp / (std::string(IDENTIFIER) + "-" + std::to_string(::geteuid()));
         std::filesystem::create_directory(guessable);
         give_to_other_user(guessable);
         return std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that need another user are skipped, not failed, without root.
    if (c.needs_root && !root) continue;
    const Places places;
    const auto runtime_dir = c.prepare(places);
    const auto path = prepare_socket_path(IDENTIFIER, places.location(runtime_dir));
    ASSERT_TRUE(path.ok()) << path.error().message;
    const auto dir = path->parent_path();
    // The fallback is one private directory directly under tmp, named IDENTIFIER, a dash and a
    // part that is not the user id, so the old guessable name is never reused.
    EXPECT_EQ(dir.parent_path(), places.tmp);
    EXPECT_TRUE(dir.filename().string().starts_with(runtime_dir_name + "-"));
    EXPECT_NE(dir.filename().string(), runtime_dir_name + "-" + std::to_string(::geteuid()));
    EXPECT_EQ(path->filename().string(), std::string(IDENTIFIER) + ".sock");
    EXPECT_TRUE(only_this_user_enters(dir));
    const auto again = prepare_socket_path(IDENTIFIER, places.location(runtime_dir));
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, *path) << "the next start must meet this one";
    // What another user owns in the runtime folder is not touched, so no socket appears there.
    if (c.needs_root) {
      EXPECT_FALSE(std::filesystem::exists(places.runtime_socket()));
    }
  }
}

TEST(SingleInstanceEndpoint, ARecordedDirectoryThatIsNoLongerOursAloneIsReplaced) {
  namespace fs = std::filesystem;
  struct Spoil {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path& dir, const Places&)> spoil;
  };
  // Each spoil damages the recorded fallback directory after a first preparation.
  const std::vector<Spoil> spoils = {
      {"removed by a cleaner", false, [](const fs::path& dir, const Places&) { fs::remove(dir); }},
      {"opened to others", false,
       [](const fs::path& dir, const Places&) { ::chmod(dir.c_str(), 0755); }},
      {"a link in its place", false,
       [](const fs::path& dir, const Places& p) {
         fs::remove(dir);
         fs::create_directory_symlink(p.base.path(), dir);
       }},
      {"made again by another user", true,
       [](const fs::path& dir, const Places&) {
         fs::remove(dir);
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         give_to_other_user(dir);
       }},
  };
  for (const auto& spoil : spoils) {
    SCOPED_TRACE(spoil.what);
    if (spoil.needs_root && ::geteuid() != 0) continue;
    const Places places;
    // No runtime folder, so the first path is in the recorded fallback under tmp.
    const auto first = prepare_socket_path(IDENTIFIER, places.location(std::nullopt));
    ASSERT_TRUE(first.ok()) << first.error().message;
    const fs::path dir = first->parent_path();
    spoil.spoil(dir, places);
    // Taken after the damage, so the later check proves the next preparation left the old place
    // alone.
    const uid_t owner = owner_of(dir);
    const auto next = prepare_socket_path(IDENTIFIER, places.location(std::nullopt));
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_NE(next->parent_path(), dir);
    EXPECT_EQ(next->parent_path().parent_path(), places.tmp);
    EXPECT_TRUE(only_this_user_enters(next->parent_path()));
    EXPECT_EQ(owner_of(dir), owner) << "what is in the old place is left alone";
    const auto again = prepare_socket_path(IDENTIFIER, places.location(std::nullopt));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *next) << "the new directory is the one recorded";
  }
}

TEST(SingleInstanceEndpoint, NoPrivatePlaceIsToldApartFromOtherFailures) {
  struct Case {
    const char* what;
    std::function<EndpointLocation(const Places&)> location;
  };
  // Every case leaves no usable cache or temporary folder.
  const std::vector<Case> cases = {
      {"no cache folder",
       [](const Places& p) {
         return EndpointLocation{std::nullopt, p.tmp, std::nullopt};
       }},
      {"a relative cache folder",
       [](const Places& p) {
         return EndpointLocation{std::nullopt, p.tmp, "cache"};
       }},
      {"a file in place of the cache folder",
       [](const Places& p) {
         std::ofstream(p.cache) << "x";
         return EndpointLocation{std::nullopt, p.tmp, p.cache};
       }},
      {"no temporary folder",
       [](const Places& p) {
         return EndpointLocation{std::nullopt, p.base.path() / "no-tmp", p.cache};
       }},
      {"a temporary folder too deep for a socket address",
       [](const Places& p) {
         const auto deep = p.tmp / std::string(100, 'd');
         std::filesystem::create_directories(deep);
         return EndpointLocation{std::nullopt, deep, p.cache};
       }},
  };
  for (const auto& c : cases) {
    const Places places;
    const auto path = prepare_socket_path(IDENTIFIER, c.location(places));
    ASSERT_FALSE(path.ok()) << c.what;
    // Every case must fail with unsupported rather than any other kind.
    EXPECT_EQ(path.error().kind, ErrorKind::unsupported) << c.what << ": " << path.error().message;
  }
}

TEST(SingleInstanceEndpoint, OnlyADirectoryOthersCannotWriteIntoIsMadePrivate) {
  TempDir base;
  const auto dir = base.path() / "endpoint";

  // Each block creates the same path in a different state and removes it before the next.
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  EXPECT_TRUE(ensure_private_dir(dir).ok()) << "ours, others may only enter it";
  EXPECT_TRUE(only_this_user_enters(dir));
  std::filesystem::remove(dir);

  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  EXPECT_FALSE(ensure_private_dir(dir).ok()) << "others may have put something in it";
  std::filesystem::remove(dir);

  std::filesystem::create_directory(base.path() / "real");
  ::chmod((base.path() / "real").c_str(), 0700);
  std::filesystem::create_directory_symlink(base.path() / "real", dir);
  EXPECT_FALSE(ensure_private_dir(dir).ok()) << "a symbolic link";
  std::filesystem::remove(dir);

  if (::geteuid() == 0) {
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    give_to_other_user(dir);
    EXPECT_FALSE(ensure_private_dir(dir).ok()) << "owned by another user";
  }
}

TEST(SingleInstanceEndpoint, IdentifiersThatCouldLeaveTheDirectoryAreRefused) {
  TempDir base;
  const EndpointLocation location{base.path().string(), "/nonexistent", std::nullopt};
  // Empty and dot names, separators, whitespace and a newline must all be refused as
  // invalid_input.
  for (const char* identifier : {"", ".", "..", "../escape", "a/b", "with space", "nul\n"}) {
    const auto path = prepare_socket_path(identifier, location);
    ASSERT_FALSE(path.ok()) << identifier;
    EXPECT_EQ(path.error().kind, ErrorKind::invalid_input) << identifier;
  }
  // A path longer than a socket address can hold is told, not cut.
  const auto deep = base.path() / std::string(100, 'd');
  std::filesystem::create_directories(deep);
  // The kind must be invalid_input, not the error of a connect to a shortened path.
  const auto too_long =
      forward_to_running_copy(deep / "x.sock", "frame", std::chrono::milliseconds(100));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().kind, ErrorKind::invalid_input);
}

// A socket that listens but that nobody serves: a running copy as the second copy meets it.
UniqueFd listen_unserved_at(const std::filesystem::path& path) {
  // EXPECT because the helper returns a value.
  EXPECT_TRUE(ensure_private_dir(path.parent_path()).ok());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  // Backlog 8: connections queue and their bytes wait in the socket until accepted, which is how
  // an unserved running copy looks to a second copy.
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  return fd;
}

// The whole frame a peer sent on `fd`, within the bound of the socket's receive time-out.
std::string read_frame(int fd) {
  // A 10-second receive time-out so a peer that sends too little cannot hang the test.
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string frame;
  std::array<char, 4096> buffer{};
  // First only the prefix is wanted; once it has arrived, wanted grows by the announced length.
  // Example: a prefix announcing 30 makes wanted LENGTH_PREFIX_SIZE + 30, and the loop ends once
  // that many bytes or more are in.
  std::size_t wanted = LENGTH_PREFIX_SIZE;
  while (frame.size() < wanted) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    // End of stream, timeout or error returns what arrived so far.
    if (got <= 0) break;
    frame.append(buffer.data(), static_cast<std::size_t>(got));
    if (wanted == LENGTH_PREFIX_SIZE && frame.size() >= LENGTH_PREFIX_SIZE) {
      std::array<unsigned char, LENGTH_PREFIX_SIZE> prefix{};
      std::memcpy(prefix.data(), frame.data(), LENGTH_PREFIX_SIZE);
      const auto length = decode_length_prefix(prefix);
      // An undecodable prefix stops reading; the caller then fails on decoding what it got.
      if (!length) break;
      wanted += *length;
    }
  }
  return frame;
}

// The whole file as a string; empty if it cannot be opened.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Story: with the running copy stopped (SIGSTOP), a second copy aborted after its wait although
// the launch was already in the socket and reached the copy once it ran again.
TEST_F(SingleInstanceTest, ASecondCopyEndsByWhetherItsLaunchIsInTheRunningCopysSocket) {
  struct Case {
    const char* what;
    bool running_copy_hangs_up;
    int status;
  };
  // Status 0 when the launch sits in the socket unanswered, 1 when the running copy read it and
  // hung up without an acknowledgement.
  const auto cases = std::to_array<Case>({
      {"a running copy that does not run just now", false, 0},
      {"a running copy that hangs up without an answer", true, 1},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty endpoint directory, so the previous case's socket is not in
    // the way of the bind.
    std::filesystem::remove_all(runtime_.path() / IDENTIFIER);
    const UniqueFd listening = listen_unserved_at(socket_path());
    std::jthread hang_up;
    if (c.running_copy_hangs_up) {
      // Accepts the child's connection, reads its whole frame and closes without answering.
      hang_up = std::jthread([fd = listening.get()] {
        const UniqueFd peer(::accept(fd, nullptr, nullptr));
        (void)read_frame(peer.get());
      });
    }
    const std::vector<std::string> argv = {
        self_executable().string(), "--gtest_also_run_disabled_tests",
        "--gtest_filter=SingleInstanceSecondCopy.DISABLED_ForwardsWithAShortWait",
        "ostrevan://auth/callback?code=stopped"};
    const auto told_path = runtime_.path() / "second-copy.err";
    // The child runs in runtime_ and writes its standard error to a file read below.
    const pid_t child = start_second_copy(runtime_.path(), argv, told_path);
    ASSERT_GT(child, 0);
    const auto status = wait_for_exit(child, WAIT);
    ASSERT_TRUE(status) << "the second copy did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    // Assigning an empty jthread requests stop and joins the hang-up thread, so the peer is closed
    // before the output is checked.
    hang_up = {};
    const std::string told = file_text(told_path);
    if (c.running_copy_hangs_up) {
      EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
      EXPECT_NE(told.find("running copy"), std::string::npos) << told;
    } else {
      // The copy, running again, finds the whole launch waiting.
      const UniqueFd peer(::accept(listening.get(), nullptr, nullptr));
      // The connection waited in the backlog, so accept returns it at once with the full frame
      // buffered although the child has already exited.
      const auto decoded = decode_launch_message(read_frame(peer.get()));
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      // The child reports its own argv, which this test built.
      EXPECT_EQ(decoded->args, argv);
    }
  }
}

// Story: a second copy without $XDG_RUNTIME_DIR, or with another one, did not find the running
// copy, opened a window of its own, and the callback it carried was lost.
TEST_F(SingleInstanceTest, CopiesOfOneUserMeetWhateverTheirRuntimeFolder) {
  // second_runtime picks the second copy's runtime folder; meets tells whether it should find the
  // first.
  struct Case {
    const char* what;
    bool first_has_runtime;
    std::function<std::optional<std::string>(const Places&)> second_runtime;
    bool meets;
  };
  const std::vector<Case> cases = {
      {"the first with a runtime folder, the second without", true,
       [](const Places&) { return std::nullopt; }, true},
      {"the first without, the second with one", false,
       [](const Places& p) { return p.run.string(); }, true},
      {"each with a runtime folder of its own", true,
       [](const Places& p) {
         std::filesystem::create_directory(p.base.path() / "run2");
         return (p.base.path() / "run2").string();
       },
       true},
      {"the first's runtime folder opened to other writers since", true,
       [](const Places& p) {
         ::chmod(p.run.c_str(), 0777);
         return std::nullopt;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Places places;
    SingleInstanceOptions first = options();
    first.location =
        places.location(c.first_has_runtime ? std::optional(places.run.string()) : std::nullopt);
    auto run = start_first_copy(make_single_instance_plugin(std::move(first)));
    ASSERT_NE(run, nullptr);
    const LaunchMessage launch{{"/bin/second", "ostrevan://auth/callback?code=met"}, "/"};
    // claim_place runs in-process as the second copy: Forwarded means it reached the first,
    // Listening means it took a place of its own.
    const auto claim = claim_place(
        IDENTIFIER, places.location(c.second_runtime(places)),
        [&launch] { return encode_launch_message(launch); }, std::chrono::seconds(5));
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    // A second copy that does not meet takes a place of its own, and the first must receive
    // nothing.
    if (!c.meets) {
      EXPECT_TRUE(std::holds_alternative<Listening>(*claim));
      EXPECT_TRUE(nothing_received());
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<Forwarded>(*claim));
    const auto got = next_received();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, launch.args);
  }
}

// lstat again, so a link is reported as other, not as what it points to.
std::string kind_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISREG(st.st_mode)) return "file";
  return "other";
}

// Story: a directory at the socket path aborted every start ("removing the stale socket ...: Is a
// directory"), in the runtime folder and in the fallback alike.
TEST(SingleInstanceEndpoint, WhateverIsInTheWayOfTheSocketIsMovedAside) {
  namespace fs = std::filesystem;
  struct Spoil {
    const char* what;
    std::function<void(const fs::path& socket, const Places&)> spoil;
  };
  const std::vector<Spoil> spoils = {
      {"a directory with a file in it",
       [](const fs::path& socket, const Places&) {
         fs::create_directory(socket);
         std::ofstream(socket / "kept") << "x";
       }},
      {"an empty directory",
       [](const fs::path& socket, const Places&) { fs::create_directory(socket); }},
      {"a file", [](const fs::path& socket, const Places&) { std::ofstream(socket) << "x"; }},
      {"a FIFO", [](const fs::path& socket, const Places&) { ::mkfifo(socket.c_str(), 0600); }},
      {"a dangling link",
       [](const fs::path& socket, const Places& p) {
         fs::create_symlink(p.base.path() / "gone", socket);
       }},
      {"a link to a directory",
       [](const fs::path& socket, const Places& p) {
         fs::create_directory_symlink(p.tmp, socket);
       }},
      {"a stale socket",
       [](const fs::path& socket, const Places&) { leave_stale_socket_at(socket); }},
  };
  // Every spoil is tried both in the runtime folder and in the fallback.
  for (const bool runtime : {true, false}) {
    for (const auto& spoil : spoils) {
      SCOPED_TRACE(std::string(runtime ? "runtime folder: " : "fallback: ") + spoil.what);
      const Places places;
      const auto location =
          places.location(runtime ? std::optional(places.run.string()) : std::nullopt);
      // Prepared first, so the spoil lands exactly at the socket path the claim will use.
      const auto path = prepare_socket_path(IDENTIFIER, location);
      ASSERT_TRUE(path.ok()) << path.error().message;
      spoil.spoil(*path, places);
      const auto claim = claim_place(
          IDENTIFIER, location,
          [] {
            return encode_launch_message(LaunchMessage{{"x"}, "/"});
          },
          std::chrono::milliseconds(300));
      ASSERT_TRUE(claim.ok()) << claim.error().message;
      ASSERT_TRUE(std::holds_alternative<Listening>(*claim));
      const auto& listening = std::get<Listening>(*claim);
      EXPECT_EQ(listening.path, *path);
      EXPECT_EQ(kind_at(*path), "socket");
      EXPECT_TRUE(fs::exists(places.tmp)) << "a link is removed, not what it leads to";
      // Only for the filled directory: its file must still exist somewhere below the endpoint
      // directory.
      if (std::string_view(spoil.what) == "a directory with a file in it") {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::recursive_directory_iterator(path->parent_path())) {
          if (entry.path().filename() == "kept") kept.push_back(entry.path());
        }
        EXPECT_EQ(kept.size(), 1U) << "what was in the directory is moved, not removed";
      }
    }
  }
}

// Story: a FIFO at the record held the start in open(2) with no window, and later starts waited
// for the record's lock and aborted.
TEST(SingleInstanceEndpoint, WhateverIsAtTheRecordIsReplacedWithoutHoldingUpTheStart) {
  namespace fs = std::filesystem;
  struct Spoil {
    const char* what;
    const char* name;  // in the record folder
    std::function<void(const fs::path& at, const Places&)> spoil;
  };
  // The record folder holds endpoint-dir, whose content is the fallback directory's path, and its
  // lock endpoint-dir.lock; each spoil puts something other than a plain file at one of them.
  const std::vector<Spoil> spoils = {
      {"a FIFO at the record", "endpoint-dir",
       [](const fs::path& at, const Places&) { ::mkfifo(at.c_str(), 0600); }},
      {"a directory at the record", "endpoint-dir",
       [](const fs::path& at, const Places&) {
         fs::create_directory(at);
         std::ofstream(at / "x") << "x";
       }},
      {"a link to a record elsewhere", "endpoint-dir",
       [](const fs::path& at, const Places& p) {
         // The planted directory looks like a valid fallback, so following the link would reuse
         // it.
         const auto planted = p.tmp / (std::string(IDENTIFIER) + "-planted");
         fs::create_directory(planted);
         ::chmod(planted.c_str(), 0700);
         std::ofstream(p.base.path() / "record") << planted.string();
         fs::create_symlink(p.base.path() / "record", at);
       }},
      {"a FIFO at the lock", "endpoint-dir.lock",
       [](const fs::path& at, const Places&) { ::mkfifo(at.c_str(), 0600); }},
      {"a directory at the lock", "endpoint-dir.lock",
       [](const fs::path& at, const Places&) { fs::create_directory(at); }},
  };
  for (const auto& spoil : spoils) {
    SCOPED_TRACE(spoil.what);
    const Places places;
    // The record folder is made private, so only what sits at the record or the lock is wrong.
    const fs::path folder = places.cache / IDENTIFIER / "single-instance";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    spoil.spoil(folder / spoil.name, places);
    // Runs on another thread so a start blocked in open can be caught by a timeout instead of
    // hanging the test.
    auto pending = std::async(std::launch::async, [&places] {
      return prepare_socket_path(IDENTIFIER, places.location(std::nullopt));
    });
    if (pending.wait_for(WAIT) != std::future_status::ready) {
      // Lets a start blocked on the FIFO go (it then reads the end of an empty FIFO), so the
      // test can end.
      { const UniqueFd writer(::open((folder / spoil.name).c_str(), O_WRONLY | O_NONBLOCK)); }
      pending.wait();
      ADD_FAILURE() << "the start waited on what is at the record";
      continue;
    }
    const auto path = pending.get();
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(path->parent_path().parent_path(), places.tmp);
    EXPECT_FALSE(path->parent_path().filename().string().ends_with("-planted"));
    // The record is replaced by a plain file holding the new directory's path.
    EXPECT_EQ(kind_at(folder / "endpoint-dir"), "file");
    EXPECT_EQ(file_text(folder / "endpoint-dir"), path->parent_path().string());
    const auto again = prepare_socket_path(IDENTIFIER, places.location(std::nullopt));
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, *path) << "the next start meets this one";
  }
}

TEST(SingleInstanceLaunch, TheCurrentLaunchStartsWithTheExecutable) {
  const auto launch = current_launch();
  ASSERT_TRUE(launch.ok());
  ASSERT_FALSE(launch->args.empty());
  // Compared by file name, since args[0] is whatever path the binary was started with.
  EXPECT_EQ(std::filesystem::path(launch->args.front()).filename(), self_executable().filename());
  EXPECT_EQ(launch->cwd, std::filesystem::current_path().string());
}

}  // namespace
