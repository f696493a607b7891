/*
 * Builds the file names downloads are saved under. It turns the page's proposal into one file name
 * and forms the numbered variants used on a clash. Each name is cut to a byte limit without
 * splitting a UTF-8 character.
 */
#include "core/download_names.h"

namespace platform {

std::filesystem::path proposed_download_name(std::string_view suggested) {
  std::filesystem::path name = std::filesystem::path(suggested).filename();
  // Directory parts are dropped by filename(), so "a/b/" gives an empty name and falls back to
  // "download".
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

std::string cut_at_character(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string numbered_name(const std::string& stem, const std::string& extension, int n,
                          std::size_t name_max) {
  std::string marker;
  if (n > 0) marker.append(" (").append(std::to_string(n)).append(")");
  std::string base = stem;
  std::string tail = extension;
  // With name_max 10, marker " (3)" (4 bytes) and ".longext" (8 bytes) leave no room for a stem,
  // so the extension joins the stem and is cut along with it.
  if (marker.size() + tail.size() >= name_max) {
    base += tail;
    tail.clear();
  }
  return cut_at_character(std::move(base), name_max - marker.size() - tail.size())
      .append(marker)
      .append(tail);
}

}  // namespace platform
