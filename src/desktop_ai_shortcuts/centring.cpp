#include <cstdint>
#include <limits>

#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"

namespace ostrevan::shortcuts {
namespace {

// A work area far to the right and a large free space could pass the largest coordinate; the sum
// stops there instead of wrapping to the far left.
int saturating_offset(int base, std::uint32_t offset) {
  const std::int64_t sum = static_cast<std::int64_t>(base) + offset;
  constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(sum > largest ? largest : sum);
}

std::uint32_t free_length(std::uint32_t area, std::uint32_t window) {
  return area > window ? area - window : 0;
}

}  // namespace

platform::PhysicalPosition centre_in_work_area(const platform::WorkArea& area,
                                               platform::PhysicalSize window) {
  return {saturating_offset(area.x, free_length(area.width, window.width) / 2),
          saturating_offset(area.y, free_length(area.height, window.height) / 2)};
}

}  // namespace ostrevan::shortcuts
