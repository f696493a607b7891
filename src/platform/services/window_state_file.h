// The window-state file: its JSON form and its atomic replacement. Pure functions apart from the
// file calls, so the format and the crash safety are checked without an application.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::window_state {

struct WindowState {
  unsigned width = 0;  // inner size, physical pixels
  unsigned height = 0;
  int x = 0;  // outer position, physical pixels
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Window label to its state.
using WindowStateMap = std::map<std::string, WindowState, std::less<>>;

// A file that is not a JSON object of complete, well-typed entries is refused as a whole: a state
// half read from a damaged file could put a window somewhere nobody asked for.
Result<WindowStateMap> parse_window_state(std::string_view text);
std::string serialize_window_state(const WindowStateMap& states);

// The write(2) the atomic writer calls; tests put a failing one in its place.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes `contents` to a temporary file beside `target`, flushes it to storage and renames it over
// `target`, then flushes the directory: a crash at any point leaves either the old file or the
// new one, never a mix. On failure the temporary file is removed and `target` is untouched.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                   const WriteCall& write_call = {});

// The whole file; a not_found error when it does not exist.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace platform::window_state
