// Monitor queries on the in-memory backend: which monitor holds a point, the main-thread rule and
// failures passed through as errors.
#include "platform/monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "core/backend.h"
#include "ostrevan_test/memory_app.h"
#include "platform/app.h"
#include "platform/memory/memory_backend.h"

namespace platform {
namespace {

// The work area spans the whole monitor, so which monitor holds a point depends only on its
// position and size.
MonitorInfo monitor(std::string name, PhysicalPosition position, PhysicalSize size) {
  MonitorInfo info;
  info.name = std::move(name);
  info.position = position;
  info.size = size;
  info.work_area = {position.x, position.y, size.width, size.height};
  return info;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.start());
    // A monitor left of the primary one, as a laptop beside a desk screen.
    backend().set_monitors(
        {monitor("left", {-1280, 0}, {1280, 1024}), monitor("main", {0, 0}, {1920, 1080})}, 1);
  }
  const ApplicationHandle& app() const { return app_.handle(); }
  memory::MemoryBackend& backend() const { return app_.backend(); }

  ostrevan_test::MemoryApp app_;
};

TEST_F(MonitorTest, ThePointFindsTheMonitorHoldingIt) {
  struct Case {
    double x;
    double y;
    std::optional<std::string> expected;
  };
  // Each monitor holds a half-open span: x in [position.x, position.x + width) and likewise for y.
  // So (-1, 0) is the last column of "left", (1920, 500) lies just past "main", (-10, 1024) is one
  // row below "left" and (500, -0.5) is above both.
  const auto cases = std::to_array<Case>({
      {100, 100, "main"},
      {-1, 0, "left"},
      {-1280, 1023.5, "left"},
      {0, 0, "main"},
      {1919.9, 1079.9, "main"},
      {1920, 500, std::nullopt},
      {-1281, 10, std::nullopt},
      {-10, 1024, std::nullopt},
      {500, -0.5, std::nullopt},
  });
  for (const auto& c : cases) {
    auto found = monitor_from_point(app(), c.x, c.y);
    ASSERT_TRUE(found.ok());
    // A point on no monitor is still a successful query, holding an empty optional that is
    // compared as nullopt.
    EXPECT_EQ(found.value() ? found.value()->name : std::nullopt, c.expected)
        << "at " << c.x << "," << c.y;
  }
}

TEST_F(MonitorTest, PrimaryAndPointerAreWhatTheDesktopSays) {
  auto primary = primary_monitor(app());
  ASSERT_TRUE(primary.ok() && primary.value());
  EXPECT_EQ(primary.value()->name, "main");
  backend().set_cursor_position({-640.5, 12});
  auto cursor = cursor_position(app());
  ASSERT_TRUE(cursor.ok());
  EXPECT_EQ(cursor.value(), (PhysicalPoint{-640.5, 12}));
  // With no monitors and no primary, the query still succeeds but finds nothing; only the faults
  // below turn into errors.
  backend().set_monitors({}, std::nullopt);
  primary = primary_monitor(app());
  ASSERT_TRUE(primary.ok());
  EXPECT_FALSE(primary.value());
}

// With these fault flags set, every query reports an error instead of an empty or default result.
TEST_F(MonitorTest, FailuresAreErrorsNotMissingMonitors) {
  backend().faults().fail_monitor_query = true;
  backend().faults().fail_cursor_position = true;
  EXPECT_FALSE(monitor_from_point(app(), 100, 100).ok());
  EXPECT_FALSE(available_monitors(app()).ok());
  EXPECT_FALSE(primary_monitor(app()).ok());
  EXPECT_FALSE(cursor_position(app()).ok());
}

TEST_F(MonitorTest, QueriesOffTheMainThreadAreRefused) {
  // Each result starts as an error of a different kind, so the not_ready kind checked below can
  // only come from the calls made on the worker thread.
  Result<PhysicalPoint> cursor = make_error(ErrorKind::failed, "not run");
  Result<std::optional<MonitorInfo>> found = make_error(ErrorKind::failed, "not run");
  Result<void> shown;
  std::thread worker([&] {
    cursor = cursor_position(app());
    found = monitor_from_point(app(), 100, 100);
    shown = show_application(app());
  });
  worker.join();
  ASSERT_FALSE(cursor.ok());
  EXPECT_EQ(cursor.error().kind, ErrorKind::not_ready);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().kind, ErrorKind::not_ready);
  ASSERT_FALSE(shown.ok());
  // The refused show never reached the backend.
  EXPECT_EQ(backend().application_shown_count(), 0);
}

TEST_F(MonitorTest, ShowingTheApplicationReachesEveryOpenWindowInOrder) {
  auto window = build_webview_window(app(), WindowBuilder("main", WebviewUrl::app("index.html")));
  ASSERT_TRUE(window.ok());
  // Recording an unmaximize first lets the check below see that show_application comes after it,
  // in order.
  ASSERT_TRUE(window->unmaximize_window().ok());
  ASSERT_TRUE(show_application(app()).ok());
  EXPECT_EQ(backend().application_shown_count(), 1);
  EXPECT_EQ(memory::window_record(window.value()).operations,
            (std::vector<std::string>{"unmaximize", "show_application"}));
  // While the fault is set, the count stays at 1 and no window records a second show.
  backend().faults().fail_show_application = true;
  EXPECT_FALSE(show_application(app()).ok());
  EXPECT_EQ(backend().application_shown_count(), 1);
  EXPECT_EQ(memory::window_record(window.value()).operations.back(), "show_application")
      << "a refused show brings back no window";
}

// The core walks its own windows for the application as a whole; a closed window is not asked.
TEST_F(MonitorTest, HidingAndShowingTheApplicationReachOnlyOpenWindows) {
  auto main = build_webview_window(app(), WindowBuilder("main", WebviewUrl::app("index.html")));
  auto other = build_webview_window(app(), WindowBuilder("other", WebviewUrl::app("index.html")));
  ASSERT_TRUE(main.ok() && other.ok());
  // A closed window must get neither hide nor show, so its record stays at the single close.
  ASSERT_TRUE(other->close_window().ok());
  backend::hide_application(app());
  ASSERT_TRUE(show_application(app()).ok());
  EXPECT_EQ(memory::window_record(main.value()).operations,
            (std::vector<std::string>{"hide_application", "show_application"}));
  EXPECT_EQ(memory::window_record(other.value()).operations, (std::vector<std::string>{"close"}));
}

}  // namespace
}  // namespace platform
