// Where a window's frame goes on a monitor's work area, and how large it may start: the client
// places the frame, and a frame it places must leave the title bar and the menu bar where the user
// can reach them. All sizes and positions are in one unit, whichever the caller works in.
#pragma once

#include "platform/monitor.h"
#include "platform/window.h"

namespace platform {

// The inner size shrunk to what `area` holds once `decorations` (what the frame adds) are around
// it, but never below `minimum`. A size that fits comes back as it is.
PhysicalSize shrink_to_area(const WorkArea& area, PhysicalSize inner, PhysicalSize minimum,
                            PhysicalSize decorations);

// The frame's top-left corner that centres a frame of size `frame` in `area`. Along a side where
// the frame is larger than the area, the corner is the area's, so the top and left edges of the
// frame, its title bar and its menu bar, stay on the area.
PhysicalPosition centre_frame_in_area(const WorkArea& area, PhysicalSize frame);

// The top-left corner nearest to `at` that keeps the frame inside `area`; along a side where the
// frame is larger than the area, the area's.
PhysicalPosition keep_frame_in_area(const WorkArea& area, PhysicalPosition at, PhysicalSize frame);

}  // namespace platform
