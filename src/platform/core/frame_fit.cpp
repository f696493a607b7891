#include "core/frame_fit.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform {
namespace {

// What `area` leaves for the inner size after `decorations`, none when they fill it.
std::uint32_t room_for(std::uint32_t area, std::uint32_t decorations) {
  return area > decorations ? area - decorations : 0;
}

std::uint32_t shrunk(std::uint32_t wanted, std::uint32_t minimum, std::uint32_t room) {
  return std::max(minimum, std::min(wanted, room));
}

// A work area far to the right could pass the largest coordinate; the corner stops there.
int clamped(std::int64_t coordinate) {
  constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(std::clamp(coordinate, smallest, largest));
}

// The start of a frame of `length` along one side of an area from `start` of `extent`: `wanted`,
// moved inside; the area's start when the frame is longer than the area.
int inside(std::int64_t wanted, int start, std::uint32_t extent, std::uint32_t length) {
  const std::int64_t last = std::int64_t{start} + extent - length;
  return clamped(std::max<std::int64_t>(start, std::min(wanted, last)));
}

int centred(int start, std::uint32_t extent, std::uint32_t length) {
  const std::int64_t free = extent > length ? std::int64_t{extent} - length : 0;
  return clamped(std::int64_t{start} + free / 2);
}

}  // namespace

PhysicalSize shrink_to_area(const WorkArea& area, PhysicalSize inner, PhysicalSize minimum,
                            PhysicalSize decorations) {
  return {shrunk(inner.width, minimum.width, room_for(area.width, decorations.width)),
          shrunk(inner.height, minimum.height, room_for(area.height, decorations.height))};
}

PhysicalPosition centre_frame_in_area(const WorkArea& area, PhysicalSize frame) {
  return {centred(area.x, area.width, frame.width), centred(area.y, area.height, frame.height)};
}

PhysicalPosition keep_frame_in_area(const WorkArea& area, PhysicalPosition at, PhysicalSize frame) {
  return {inside(at.x, area.x, area.width, frame.width),
          inside(at.y, area.y, area.height, frame.height)};
}

}  // namespace platform
