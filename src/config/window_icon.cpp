// The product's mark at 32 x 32: an accent-coloured ring, open at the upper right, with a dot in
// the gap, on a transparent ground. Drawn when the client is compiled, so the pixels are a
// constant used in place.
#include <array>
#include <cstddef>
#include <cstdint>

#include "ostrevan/config/generated_context.h"

namespace ostrevan::config {
namespace {

constexpr std::uint32_t ICON_SIZE = 32;
constexpr std::size_t ICON_BYTES = std::size_t{ICON_SIZE} * ICON_SIZE * 4;
constexpr std::array<std::uint8_t, 3> ACCENT = {0x4f, 0x46, 0xe5};

// Coverage of a pixel by the mark, 0 to 255, from four sub-samples a side so edges are smooth.
constexpr std::uint8_t coverage(std::uint32_t px, std::uint32_t py) {
  constexpr int samples = 4;
  int inside = 0;
  for (int sy = 0; sy < samples; ++sy) {
    for (int sx = 0; sx < samples; ++sx) {
      double x = px + (sx + 0.5) / samples - 16.0;
      double y = py + (sy + 0.5) / samples - 16.0;
      double r2 = x * x + y * y;
      bool ring = r2 <= 13.5 * 13.5 && r2 >= 8.0 * 8.0;
      bool gap = x > 0 && y < 0 && -y > x * 0.45 && -y < x * 2.2;  // the opening, upper right
      double dx = x - 8.2;
      double dy = y + 8.2;
      bool dot = dx * dx + dy * dy <= 3.2 * 3.2;
      if ((ring && !gap) || dot) ++inside;
    }
  }
  return static_cast<std::uint8_t>(inside * 255 / (samples * samples));
}

constexpr std::array<std::uint8_t, ICON_BYTES> draw_icon() {
  std::array<std::uint8_t, ICON_BYTES> pixels{};
  for (std::uint32_t y = 0; y < ICON_SIZE; ++y) {
    for (std::uint32_t x = 0; x < ICON_SIZE; ++x) {
      std::size_t at = (std::size_t{y} * ICON_SIZE + x) * 4;
      std::uint8_t alpha = coverage(x, y);
      pixels[at] = alpha != 0 ? ACCENT[0] : 0;
      pixels[at + 1] = alpha != 0 ? ACCENT[1] : 0;
      pixels[at + 2] = alpha != 0 ? ACCENT[2] : 0;
      pixels[at + 3] = alpha;
    }
  }
  return pixels;
}

constexpr auto ICON_PIXELS = draw_icon();

}  // namespace

platform::Image default_window_icon() {
  return platform::Image{ICON_PIXELS, ICON_SIZE, ICON_SIZE};
}

}  // namespace ostrevan::config
