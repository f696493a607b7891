/*
 * Answers monitor and pointer queries and shows or hides the application as a whole. Each query
 * checks that it runs on the main thread and then asks the application's backend.
 * monitor_from_point looks the point up in the monitor list itself. Showing asks the backend first
 * and then brings back each attached window; hiding goes through the windows alone.
 */
#include "platform/monitor.h"

#include "core/app_core.h"
#include "core/backend.h"

namespace platform {
namespace {

Result<void> check_main_thread(const ApplicationHandle& app) {
  if (app.is_main_thread()) return success();
  // The error comes back to the caller instead of asserting, so a call from another thread gets
  // not_ready.
  return make_error(ErrorKind::not_ready, "monitor queries are made on the main thread");
}

// Half-open on the far edges, so a point on the seam of two monitors belongs to one of them.
bool contains(const MonitorInfo& monitor, double x, double y) {
  const double left = monitor.position.x;
  const double top = monitor.position.y;
  // A monitor at x 0 of width 1920 holds x 1919.5 but not 1920, which falls to a monitor starting
  // there.
  return x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height;
}

}  // namespace

Result<PhysicalPoint> cursor_position(const ApplicationHandle& app) {
  if (auto checked = check_main_thread(app); !checked) return checked.error();
  return backend_of(app).cursor_position();
}

Result<std::vector<MonitorInfo>> available_monitors(const ApplicationHandle& app) {
  if (auto checked = check_main_thread(app); !checked) return checked.error();
  return backend_of(app).available_monitors();
}

Result<std::optional<MonitorInfo>> primary_monitor(const ApplicationHandle& app) {
  if (auto checked = check_main_thread(app); !checked) return checked.error();
  return backend_of(app).primary_monitor();
}

Result<std::optional<MonitorInfo>> monitor_from_point(const ApplicationHandle& app, double x,
                                                      double y) {
  // Goes through available_monitors, so the main-thread check holds here as well.
  auto monitors = available_monitors(app);
  if (!monitors) return monitors.error();
  // The first monitor in the backend's order that contains the point wins.
  for (auto& monitor : monitors.value()) {
    if (contains(monitor, x, y)) return std::optional<MonitorInfo>(std::move(monitor));
  }
  // A point outside every monitor is not an error: it gives an empty result.
  return std::optional<MonitorInfo>();
}

Result<void> show_application(const ApplicationHandle& app) {
  if (auto checked = check_main_thread(app); !checked) return checked;
  // If the backend step fails, no window is brought back and its error is returned.
  if (auto shown = backend_of(app).show_application(app); !shown) return shown;
  for (const auto& window : core_of(app).window_list()) {
    // A window with no impl is detached from its backend window and is skipped.
    if (backend::WindowImpl* impl = window->impl()) impl->show_with_application();
  }
  return success();
}

namespace backend {

void hide_application(const ApplicationHandle& app) {
  // Each window decides for itself, through hide_with_application, whether hiding takes it away.
  for (const auto& window : core_of(app).window_list()) {
    if (WindowImpl* impl = window->impl()) impl->hide_with_application();
  }
}

}  // namespace backend

}  // namespace platform
