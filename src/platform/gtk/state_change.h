// Full-screen and zoom changes asked of the window manager, and when one counts as applied. Kept
// apart from the window so that it can be checked without a display. States are GDK window state
// flags; sizes are the client window's as the X server has it.
//
// A window manager reports the new state and resizes the window to go with it, in either order,
// and may put the frame of the new state around the old size for a moment. Leaving full screen
// and zoom together passes through a moment with the zoom's size and neither state reported
// (openbox gives the zoom back first), which a busy window manager draws out for longer than any
// quiet time. So a change counts as applied when the reported state is the wanted one, the window
// has the size of that state and neither has moved for a moment. Back in the plain state that
// size is the one the window had when it left it, where known; otherwise it is any size but the
// one the window had when the change was asked.
#pragma once

#include <chrono>
#include <optional>

#include "platform/window.h"

namespace platform::gtk {

// The window as it is at one moment.
struct WindowNow {
  int state = 0;
  PhysicalSize size;
  bool shown = false;  // mapped: a window manager knows of its size
};

class StateChanges {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the window must be still before a change counts as applied.
  static constexpr std::chrono::milliseconds QUIET{150};

  // The window manager is asked to turn `flag` on or off. `awaited` says whether someone waits
  // for the change asked before: one nobody waits for and already reported is over, and this
  // starts a new one.
  void expect(int flag, bool on, const WindowNow& window, bool awaited, Clock::time_point now);
  // The window moved or resized.
  void saw_configure(Clock::time_point now);
  // The window manager reported the state `state`, in which the flags `changed` are new.
  void saw_state(int state, int changed, Clock::time_point now);
  // Whether the window manager has finished what it was asked. Called as the window is polled:
  // each call notes the size.
  bool applied(const WindowNow& window, Clock::time_point now);
  bool pending() const { return change_.has_value(); }
  void forget() { change_.reset(); }

 private:
  struct Change {
    int flags = 0;
    int wanted = 0;
    PhysicalSize from;
    PhysicalSize last_size;
    Clock::time_point last_event;
  };
  std::optional<Change> change_;
  // The window's size when it last left the plain state (neither zoomed nor in full screen).
  std::optional<PhysicalSize> plain_size_;
};

}  // namespace platform::gtk
