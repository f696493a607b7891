// ASCII checks and case folding for protocol text (schemes, hosts, directive and key names), where
// the locale must not matter.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Lower-cases A to Z in place, leaving every other byte alone.
inline void ascii_lower_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  ascii_lower_in_place(out);
  return out;
}

}  // namespace platform
