#pragma once

#include <cstdint>

namespace platform {

// A system-wide hot key in the hot-key service's own numbering: modifier bits (Command 0x2000,
// Shift 0x0200, Option 0x0800, Control 0x1000) and a physical key position (49: the key that
// carries "/" and "?" on a US layout).
struct HotKeyBinding {
  std::uint32_t modifiers = 0;
  std::uint32_t key_code = 0;
  std::uint32_t id = 0;

  friend bool operator==(const HotKeyBinding&, const HotKeyBinding&) = default;
};

inline constexpr std::uint32_t HOT_KEY_COMMAND = 0x2000;
inline constexpr std::uint32_t HOT_KEY_SHIFT = 0x0200;
inline constexpr std::uint32_t HOT_KEY_OPTION = 0x0800;
inline constexpr std::uint32_t HOT_KEY_CONTROL = 0x1000;
inline constexpr std::uint32_t HOT_KEY_SLASH = 49;

constexpr HotKeyBinding make_hot_key(std::uint32_t modifiers, std::uint32_t key_code) {
  return HotKeyBinding{modifiers, key_code, (modifiers << 16) | key_code};
}

enum class ShortcutState { pressed, released };

}  // namespace platform
