// Where a saved window state may be put back on the monitors there are now: a monitor unplugged
// since the save, or a damaged file, must not put a window off screen or larger than any screen.
#pragma once

#include <optional>
#include <vector>

#include "platform/monitor.h"
#include "services/window_state_file.h"

namespace platform::window_state {

// The strip at the top of a window's frame that the user grabs to move it, in physical pixels.
inline constexpr int TITLE_BAR_HEIGHT = 32;

struct Placement {
  // The saved inner size, when it fits the work area of the largest monitor.
  std::optional<PhysicalSize> size;
  // The saved outer position, when the title bar would lie on a monitor's work area; otherwise
  // the position that centres the frame on the primary monitor's work area.
  PhysicalPosition position;
};

// `current` is the window's inner size now (kept when the saved size does not fit) and
// `decorations` what the frame adds to the inner size. Nothing when no monitor is known: then
// there is nothing to judge the saved state by.
std::optional<Placement> place_on_monitors(const WindowState& saved, PhysicalSize current,
                                           PhysicalSize decorations,
                                           const std::vector<MonitorInfo>& monitors,
                                           const std::optional<MonitorInfo>& primary);

}  // namespace platform::window_state
