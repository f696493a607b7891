/*
 * Chooses the size and position at which a saved window is restored. The saved inner size is kept
 * only if, with decorations added, it fits the work area of the monitor whose work area is
 * largest; otherwise the frame is computed from the current size. The saved position is kept if
 * the title bar lands on any monitor's work area. Otherwise the frame is centred on the primary
 * monitor, or on the first listed monitor when there is no primary.
 */
#include "services/window_state_placement.h"

#include <algorithm>
#include <cstdint>

namespace platform::window_state {
namespace {

std::uint64_t area_of(const WorkArea& area) {
  return std::uint64_t{area.width} * area.height;
}

// Ties go to the first of the largest. The list must not be empty, which place_on_monitors checks
// before calling.
const MonitorInfo& largest(const std::vector<MonitorInfo>& monitors) {
  return *std::max_element(monitors.begin(), monitors.end(),
                           [](const MonitorInfo& a, const MonitorInfo& b) {
                             return area_of(a.work_area) < area_of(b.work_area);
                           });
}

// Sums are widened to 64 bits, so a saved width near UINT_MAX cannot wrap and pass.
bool fits(PhysicalSize size, PhysicalSize decorations, const WorkArea& area) {
  return std::uint64_t{size.width} + decorations.width <= area.width &&
         std::uint64_t{size.height} + decorations.height <= area.height;
}

// The title bar's whole height lies in the work area and its middle is on it, so the user can
// see it and grab it.
bool holds_title_bar(const WorkArea& area, long long x, long long y, long long frame_width) {
  // Example: with x = 100 and an 800-wide frame the middle is 500, which must fall in [area.x,
  // area.x + width).
  const long long middle = x + frame_width / 2;
  return y >= area.y && y + TITLE_BAR_HEIGHT <= area.y + static_cast<long long>(area.height) &&
         middle >= area.x && middle < area.x + static_cast<long long>(area.width);
}

PhysicalPosition centred_in(const WorkArea& area, PhysicalSize frame) {
  // Example: a 1920x1080 area at 0,0 and a 2000x900 frame give x = -40, which is raised to 0
  // below, and y = 90.
  const long long x = area.x + (static_cast<long long>(area.width) - frame.width) / 2;
  const long long y = area.y + (static_cast<long long>(area.height) - frame.height) / 2;
  // A frame larger than the area keeps its title bar on it.
  return PhysicalPosition{static_cast<int>(std::max<long long>(x, area.x)),
                          static_cast<int>(std::max<long long>(y, area.y))};
}

}  // namespace

std::optional<Placement> place_on_monitors(const WindowState& saved, PhysicalSize current,
                                           PhysicalSize decorations,
                                           const std::vector<MonitorInfo>& monitors,
                                           const std::optional<MonitorInfo>& primary) {
  if (monitors.empty()) return std::nullopt;
  Placement placement;
  const PhysicalSize wanted{saved.width, saved.height};
  if (fits(wanted, decorations, largest(monitors).work_area)) placement.size = wanted;
  // When the saved size is refused, the frame for the title-bar test is computed from the current
  // size.
  const PhysicalSize inner = placement.size.value_or(current);
  const PhysicalSize frame{inner.width + decorations.width, inner.height + decorations.height};
  const bool on_a_monitor = std::any_of(monitors.begin(), monitors.end(), [&](const auto& monitor) {
    return holds_title_bar(monitor.work_area, saved.x, saved.y, frame.width);
  });
  placement.position = on_a_monitor
                           ? PhysicalPosition{saved.x, saved.y}
                           : centred_in(primary.value_or(monitors.front()).work_area, frame);
  return placement;
}

}  // namespace platform::window_state
