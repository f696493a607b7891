// The application core on the in-memory backend: service order, posting, events, windows, exit.
#include "platform/app.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/hotkey.h"
#include "platform/memory/memory_backend.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

// A test service that appends each lifecycle call to a shared log, so tests can check the order
// across several services. With fail set, initialize still logs and then returns an error.
class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, Log& log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const ApplicationHandle&) override {
    log_.push_back("init " + name_);
    // The build reports this error as "<name>: refused", with the service name put in front.
    if (fail_) return make_error(ErrorKind::failed, "refused");
    return success();
  }
  void on_window_created(const ApplicationHandle&, const AppWindow& window) override {
    log_.push_back(name_ + " saw " + window.label());
  }
  void on_exit(const ApplicationHandle& app) override {
    // Windows still exist when services do their exit work.
    log_.push_back("exit " + name_ + (app.window_by_label("main") ? " with window" : ""));
  }

 private:
  std::string name_;
  Log& log_;
  bool fail_;
};

// Fixture owning the in-memory backend and the built App. The App sits in an optional so a test
// can reset it early, and TearDown shuts down only an App that was built.
class AppTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app_) app_->shutdown();
  }

  // Builds with an empty generated context and keeps the App in app_, then returns a handle for
  // the test to drive. A failed build shows up through EXPECT_TRUE.
  ApplicationHandle build(AppBuilder builder) {
    auto app = build_app(std::move(builder), GeneratedContext{}, backend_);
    EXPECT_TRUE(app.ok());
    app_.emplace(std::move(app.value()));
    return app_->handle();
  }

  // Creates a window with the given label, by default pointing at the app page "index.html".
  // Labels must be unique, so each call within one test needs a new label.
  AppWindow make_window(const ApplicationHandle& app, std::string label,
                        WebviewUrl url = WebviewUrl::app("index.html")) {
    auto window = build_webview_window(app, WindowBuilder(std::move(label), std::move(url)));
    EXPECT_TRUE(window.ok());
    return window.value();
  }

  Log log_;
  // Shared with the App, so the test can set faults() on, and read window records from, the same
  // backend the App uses.
  std::shared_ptr<memory::MemoryBackend> backend_ = memory::make_memory_backend();
  std::optional<App> app_;
};

TEST_F(AppTest, ServicesInitialiseInRegistrationOrderAndSameNameReplacesInPlace) {
  AppBuilder builder;
  builder.builder_add_plugin(std::make_unique<RecordingPlugin>("a", log_))
      .builder_add_plugin(std::make_unique<RecordingPlugin>("b", log_))
      .builder_add_plugin(std::make_unique<RecordingPlugin>("c", log_))
      .builder_add_plugin(std::make_unique<RecordingPlugin>("b", log_));
  // Adding "b" again replaces the first "b" in its slot instead of appending. Three names remain,
  // and only three services initialise.
  EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"a", "b", "c"}));
  build(std::move(builder));
  EXPECT_EQ(log_, (Log{"init a", "init b", "init c"}));
}

TEST_F(AppTest, AFailingServiceFailsTheBuildAndLaterServicesAreNotInitialised) {
  AppBuilder builder;
  builder.builder_add_plugin(std::make_unique<RecordingPlugin>("a", log_))
      .builder_add_plugin(std::make_unique<RecordingPlugin>("b", log_, true))
      .builder_add_plugin(std::make_unique<RecordingPlugin>("c", log_));
  auto app = build_app(std::move(builder), GeneratedContext{}, backend_);
  ASSERT_FALSE(app.ok());
  // The failing "b" stops the build, so "c" is never initialised, and the message carries the
  // failing service's name.
  EXPECT_EQ(app.error().message, "b: refused");
  EXPECT_EQ(log_, (Log{"init a", "init b"}));
}

TEST_F(AppTest, ABackendWithoutEventLoopFailsTheBuild) {
  // With this fault the backend provides no event loop, which build_app reports as unsupported.
  backend_->faults().refuse_event_loop = true;
  auto app = build_app(AppBuilder(), GeneratedContext{}, backend_);
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().kind, ErrorKind::unsupported);
}

TEST_F(AppTest, SetupHookRunsOnceOnTheFirstTurnOfTheLoop) {
  int calls = 0;
  AppBuilder builder;
  builder.setup([&](const ApplicationHandle& app) {
    EXPECT_TRUE(app.is_main_thread());
    ++calls;
    return success();
  });
  auto app = build(std::move(builder));
  // Building alone does not run the hook. It runs once, after ready() has been called and the loop
  // turns.
  EXPECT_EQ(calls, 0);
  app_->ready();
  memory::run_until_idle(app);
  EXPECT_EQ(calls, 1);
}

TEST_F(AppTest, RunOnMainThreadRunsAtOnceThereAndInOrderFromWorkers) {
  auto app = build(AppBuilder());
  Log order;
  // On the main thread the task runs before run_on_main_thread returns.
  ASSERT_TRUE(app.run_on_main_thread([&] { order.push_back("inline"); }).ok());
  EXPECT_EQ(order, Log{"inline"});

  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(app.run_on_main_thread([&order, i] { order.push_back(std::to_string(i)); }).ok());
    }
  });
  worker.join();
  // Posts from a worker are queued, so only the inline entry exists until the loop runs. The 50
  // tasks then run in posting order, with entry i + 1 holding i.
  EXPECT_EQ(order.size(), 1U) << "posted work must wait for the main thread";
  memory::run_until_idle(app);
  ASSERT_EQ(order.size(), 51U);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i) + 1], std::to_string(i));
}

// A quit lets held work end before the process goes, and gives out no hold once it is under way.
TEST_F(AppTest, QuitWaitsForHeldWorkAndRefusesNewHolds) {
  auto app = build(AppBuilder());
  auto held = app.hold_exit();
  ASSERT_TRUE(held.ok());
  std::atomic<bool> finished{false};
  // The worker carries the hold away, so the quit started by exit has one piece of work to wait
  // for.
  std::thread worker([&, hold = std::move(held.value())]() mutable {
    // The quit refuses new holds from its first step on: the sign that it is waiting now.
    while (app.hold_exit().ok()) std::this_thread::yield();
    // finished is set before the hold is released, so run can see it true only if it waited for
    // the release.
    finished = true;
    // Moving the hold into a local ends it when the lambda returns, right after finished is set.
    ExitHold released = std::move(hold);
  });
  app.exit(0);
  // run returns the code passed to exit only after the held work has let go.
  EXPECT_EQ(app_->run(), 0);
  EXPECT_TRUE(finished) << "the loop's end did not wait for the held work";
  worker.join();
  // Once the quit has happened, holds stay refused.
  EXPECT_FALSE(app.hold_exit().ok());
}

// Work that does not end in time is told to give up, and the wait ends even if it never does.
TEST(ExitHolds, GiveUpAfterTheFinishWaitAndNeverWaitPastBoth) {
  auto holds = std::make_shared<ExitHolds>();
  // First case: the worker keeps its hold until told to give up. close_and_wait sits through the
  // 20 ms wait, signals give-up, then sees the hold end well within the 30 s bound and returns
  // true.
  ASSERT_TRUE(holds->acquire());
  auto hold = std::make_unique<ExitHold>(holds);
  std::thread worker([&] {
    while (!hold->should_give_up()) std::this_thread::yield();
    hold.reset();
  });
  const auto start = DeadlineClock::now();
  EXPECT_TRUE(holds->close_and_wait(std::chrono::milliseconds(20), std::chrono::seconds(30)));
  EXPECT_GE(DeadlineClock::now() - start, std::chrono::milliseconds(20));
  worker.join();
  // A closed ExitHolds gives out no further holds.
  EXPECT_FALSE(holds->acquire());

  // Second case: a hold that is never released makes close_and_wait return false after both 1 ms
  // waits, and the hold has been told to give up.
  auto stuck_holds = std::make_shared<ExitHolds>();
  ASSERT_TRUE(stuck_holds->acquire());
  ExitHold stuck(stuck_holds);
  EXPECT_FALSE(
      stuck_holds->close_and_wait(std::chrono::milliseconds(1), std::chrono::milliseconds(1)));
  EXPECT_TRUE(stuck.should_give_up());
}

TEST_F(AppTest, PostingAfterTheLoopEndedIsAnErrorAndDropsTheTask) {
  auto app = build(AppBuilder());
  app.exit(3);
  EXPECT_EQ(app_->run(), 3);
  // The task captures the only shared_ptr, so watch expiring proves the refused task was destroyed
  // rather than kept.
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  Result<void> posted = success();
  std::thread([&] { posted = app.run_on_main_thread([held = std::move(dropped)] {}); }).join();
  EXPECT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().kind, ErrorKind::not_ready);
  EXPECT_TRUE(watch.expired()) << "a task that cannot run must not be kept";
  app_.reset();
}

TEST_F(AppTest, SpawnedTasksRunOnNamedWorkers) {
  auto app = build(AppBuilder());
  std::atomic<bool> done = false;
  std::string name;
  // The task reads its own thread name on the worker, then posts to the main thread to signal
  // completion. By the time run_until sees done set, name has already been written.
  ASSERT_TRUE(app.spawn_async_task([&] {
                   std::array<char, 32> buffer{};
                   // Linux thread names hold at most 15 characters plus the terminator, so 32
                   // bytes is enough.
                   pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
                   name = buffer.data();
                   (void)app.run_on_main_thread([&] { done = true; });
                 })
                  .ok());
  ASSERT_TRUE(memory::run_until(app, [&] { return done.load(); }));
  EXPECT_EQ(name, "async_worker");
}

TEST_F(AppTest, EventsReachTheirListenersOnTheMainThread) {
  auto app = build(AppBuilder());
  Log seen;
  ListenerId first = app.listen_event(
      "deep-link://new-url", [&](const std::string& payload) { seen.push_back("1 " + payload); });
  app.listen_event("deep-link://new-url",
                   [&](const std::string& payload) { seen.push_back("2 " + payload); });
  app.listen_event("other",
                   [&](const std::string& payload) { seen.push_back("other " + payload); });
  // Emitted from a worker, the event waits for the loop. Both listeners of that name then run in
  // registration order, and the "other" listener is untouched.
  std::thread([&] { ASSERT_TRUE(app.emit_event("deep-link://new-url", "[]").ok()); }).join();
  EXPECT_TRUE(seen.empty());
  memory::run_until_idle(app);
  EXPECT_EQ(seen, (Log{"1 []", "2 []"}));

  app.unlisten_event(first);
  // Emitted on the main thread, the event reaches the remaining listener before emit_event
  // returns, with no loop turn needed.
  ASSERT_TRUE(app.emit_event("deep-link://new-url", "x").ok());
  EXPECT_EQ(seen.back(), "2 x");
  // emit_event also refuses a name that contains a space.
  EXPECT_FALSE(app.emit_event("bad name", "").ok());
}

TEST(EventNames, AcceptOnlyTheNameAlphabet) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // Letters, digits, '-', '/', ':' and '_' pass. Empty names, spaces, dots and non-ASCII letters
  // fail.
  for (auto [name, valid] :
       {Case{"deep-link://new-url", true}, Case{"a_b:c/d-e9", true}, Case{"", false},
        Case{"with space", false}, Case{"dot.ted", false}, Case{"ünï", false}}) {
    EXPECT_EQ(is_valid_event_name(name), valid) << name;
  }
}

TEST_F(AppTest, WindowsAreSeenByServicesAndLabelsAreUnique) {
  AppBuilder builder;
  builder.builder_add_plugin(std::make_unique<RecordingPlugin>("state", log_));
  auto app = build(std::move(builder));
  AppWindow window = make_window(app, "main");
  // The service's on_window_created runs during window creation.
  EXPECT_EQ(log_.back(), "state saw main");
  ASSERT_TRUE(app.window_by_label("main").has_value());
  // Labels match case-sensitively.
  EXPECT_FALSE(app.window_by_label("Main").has_value());
  auto again = build_webview_window(app, WindowBuilder("main", WebviewUrl::app("index.html")));
  EXPECT_FALSE(again.ok());

  // A window the backend refuses to create leaves no label behind, so "second" stays free.
  backend_->faults().refuse_window_creation = true;
  auto refused = build_webview_window(app, WindowBuilder("second", WebviewUrl::app("index.html")));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(app.window_by_label("second").has_value());
}

TEST_F(AppTest, WindowsAreCreatedOnlyOnTheMainThread) {
  auto app = build(AppBuilder());
  Result<AppWindow> from_worker = make_error(ErrorKind::failed, "not run");
  std::thread([&] {
    from_worker = build_webview_window(app, WindowBuilder("main", WebviewUrl::app("x")));
  }).join();
  ASSERT_FALSE(from_worker.ok());
  // Window creation from a worker is refused with not_ready instead of being posted.
  EXPECT_EQ(from_worker.error().kind, ErrorKind::not_ready);
}

// The memory backend once accepted removing a hot key that was never registered, which GTK
// answers with not_found, so a unit test could pass on a call the real client refuses.
TEST_F(AppTest, TheMemoryBackendRefusesWhatTheRealBackendRefuses) {
  auto app = build(AppBuilder());
  const HotKeyBinding key = make_hot_key(HOT_KEY_COMMAND, HOT_KEY_SLASH);
  auto unknown = backend_->unregister_hot_key(key);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind, ErrorKind::not_found);
  ASSERT_TRUE(backend_->register_hot_key(app, key, [](ShortcutState) {}).ok());
  EXPECT_TRUE(backend_->unregister_hot_key(key).ok());
  // Removal succeeds once for each registration.
  EXPECT_FALSE(backend_->unregister_hot_key(key).ok()) << "a key is removed once";

  // The threadsafe style re-runs the test binary in the child, which death tests need once threads
  // exist. The child aborts because render_menu is called off the main thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&] { (void)backend_->render_menu(app, Menu{}); }).join(),
               "main-thread-only backend operation");
}

TEST_F(AppTest, AWindowsFirstAddressIsComputedOnceForEveryBackend) {
  auto app = build(AppBuilder());
  struct Case {
    WebviewUrl url;
    const char* address;
  };
  const std::vector<Case> cases = {
      {WebviewUrl::app("index.html"), "ovapp://localhost/index.html"},
      {WebviewUrl::app("//index.html"), "ovapp://localhost/index.html"},
      {WebviewUrl::external("https://www.ostrevan.app/login"), "https://www.ostrevan.app/login"},
  };
  // n gives each window a fresh label (w0, w1, w2), since labels must be unique.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    AppWindow window = make_window(app, "w" + std::to_string(n++), c.url);
    EXPECT_EQ(memory::window_record(window).url, c.address);
  }
}

TEST_F(AppTest, ClosingTheLastWindowQuitsAfterServicesDidTheirExitWork) {
  AppBuilder builder;
  builder.builder_add_plugin(std::make_unique<RecordingPlugin>("a", log_))
      .builder_add_plugin(std::make_unique<RecordingPlugin>("b", log_));
  auto app = build(std::move(builder));
  AppWindow window = make_window(app, "main");
  // Closing the only window ends the loop with code 0. Both services' exit work runs in
  // registration order while "main" can still be looked up, and only afterwards is the window
  // gone.
  memory::user_closes_window(window);
  EXPECT_EQ(app_->run(), 0);
  EXPECT_EQ(log_[log_.size() - 2], "exit a with window");
  EXPECT_EQ(log_.back(), "exit b with window");
  EXPECT_FALSE(app.window_by_label("main").has_value());
  EXPECT_TRUE(memory::window_record(window).closed);
  // A handle to a closed window can still be called, but its requests fail.
  EXPECT_FALSE(window.show_window().ok()) << "a closed window reports it";
  app_.reset();
}

TEST_F(AppTest, TheSystemsQuitRequestTakesTheOrdinaryExitRoad) {
  AppBuilder builder;
  builder.builder_add_plugin(std::make_unique<RecordingPlugin>("state", log_));
  auto app = build(std::move(builder));
  make_window(app, "main");
  // A quit request from the system runs the same exit work as closing the last window.
  memory::system_requests_quit(app);
  EXPECT_EQ(app_->run(), 0);
  EXPECT_EQ(log_.back(), "exit state with window");
  app_.reset();
}

TEST_F(AppTest, WindowRequestsFromWorkersArePostedInOrder) {
  auto app = build(AppBuilder());
  AppWindow window = make_window(app, "main");
  std::thread([&] {
    ASSERT_TRUE(window.unminimize_window().ok());
    ASSERT_TRUE(window.show_window().ok());
    ASSERT_TRUE(window.focus_window().ok());
    ASSERT_TRUE(window.evaluate_script("1").ok());
    // Requests from a worker are queued and recorded in order once the loop runs, while a query
    // such as is_visible fails off the main thread.
    EXPECT_FALSE(window.is_visible().ok()) << "queries belong to the main thread";
  }).join();
  auto& record = memory::window_record(window);
  EXPECT_TRUE(record.operations.empty());
  memory::run_until_idle(app);
  EXPECT_EQ(record.operations,
            (std::vector<std::string>{"unminimize", "show", "focus", "evaluate_script 1"}));
}

TEST_F(AppTest, AServiceAddedWhileRunningIsSetUpAtOnceAndNamesStayUnique) {
  auto app = build(AppBuilder());
  // A service added to a running app is initialised during the call itself.
  ASSERT_TRUE(app.app_add_plugin(std::make_unique<RecordingPlugin>("late", log_)).ok());
  EXPECT_EQ(log_, Log{"init late"});
  EXPECT_NE(app.plugin_by_name("late"), nullptr);
  // Unlike the builder, a running app refuses a second "late" instead of replacing the first. A
  // service whose initialize fails is refused and not kept.
  EXPECT_FALSE(app.app_add_plugin(std::make_unique<RecordingPlugin>("late", log_)).ok());
  EXPECT_FALSE(app.app_add_plugin(std::make_unique<RecordingPlugin>("failing", log_, true)).ok());
  EXPECT_EQ(app.plugin_by_name("failing"), nullptr);
}

}  // namespace
}  // namespace platform
