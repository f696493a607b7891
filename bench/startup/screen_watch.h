// What the X server shows: new top-level windows being mapped, drawing on the screen, and whether a
// colour is on screen inside a window. One connection, woken by MapNotify and DAMAGE on the root.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <regex.h>

#include <memory>
#include <optional>
#include <string>

namespace startup_bench {

struct Rgb {
  unsigned red = 0;
  unsigned green = 0;
  unsigned blue = 0;
};

class ScreenWatch {
 public:
  // Null when the display cannot be opened or lacks DAMAGE.
  static std::unique_ptr<ScreenWatch> open(const std::string& name_pattern);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // True when a window whose name matches already exists: it would be taken for the new one.
  bool named_window_exists();
  // Handles the events that arrived; true when something was drawn since the last call.
  bool drain_events();
  // The first top-level window whose name matches, once it is mapped.
  std::optional<Window> mapped_window() const { return mapped_; }
  bool shows_colour(Window window, Rgb colour);
  // Blocks until an event arrives or `timeout_ms` passes.
  void wait(int timeout_ms) const;

 private:
  ScreenWatch() = default;
  bool name_matches(Window window);
  bool tree_matches(Window window, int depth);
  void attach_shared_memory();

  Display* display_ = nullptr;
  Window root_ = 0;
  int damage_event_ = 0;
  Damage damage_ = 0;
  regex_t pattern_{};
  bool pattern_ready_ = false;
  XShmSegmentInfo segment_{};
  bool shared_memory_ = false;
  std::optional<Window> mapped_;
};

}  // namespace startup_bench
