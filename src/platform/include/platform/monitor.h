// The monitors and the mouse pointer, in physical pixels, and the application as a whole. Main
// thread only, like the window queries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/window.h"

namespace platform {

class ApplicationHandle;

struct PhysicalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PhysicalPoint&, const PhysicalPoint&) = default;
};

// The part of a monitor that windows may use: the monitor less the desktop's panels and docks.
struct WorkArea {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  WorkArea work_area;
  double scale_factor = 1;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

Result<PhysicalPoint> cursor_position(const ApplicationHandle& app);
// Every monitor of the desktop, in the toolkit's order.
Result<std::vector<MonitorInfo>> available_monitors(const ApplicationHandle& app);
// The monitor the desktop treats as its main one; none when it names none.
Result<std::optional<MonitorInfo>> primary_monitor(const ApplicationHandle& app);
// The monitor whose area holds the point; none when the point lies outside every monitor.
Result<std::optional<MonitorInfo>> monitor_from_point(const ApplicationHandle& app, double x,
                                                      double y);

// Shows the application as a whole: brings back the windows that hiding the application took
// away (the Hide item), leaving windows hidden one by one as they are.
Result<void> show_application(const ApplicationHandle& app);

}  // namespace platform
