#include "state_change.h"

#include <gdk/gdk.h>

#include <utility>

namespace platform::gtk {
namespace {

// The states a window leaves its plain size for.
constexpr int SIZED_STATES = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;

}  // namespace

void StateChanges::expect(int flag, bool on, const WindowNow& window, bool awaited,
                          Clock::time_point now) {
  if (change_ && !awaited && (window.state & change_->flags) == change_->wanted) change_.reset();
  const bool already = (window.state & flag) != 0;
  if (!change_ && already == on) return;  // nothing for the window manager to do
  if (!change_) {
    if ((window.state & SIZED_STATES) == 0) {
      // A window not yet shown has no plain size the window manager knows of.
      plain_size_ = window.shown ? std::optional(window.size) : std::nullopt;
    }
    change_ = Change{};
  }
  Change& change = *change_;
  change.flags |= flag;
  change.wanted = on ? (change.wanted | flag) : (change.wanted & ~flag);
  change.from = window.size;
  change.last_size = window.size;
  change.last_event = now;
}

void StateChanges::saw_configure(Clock::time_point now) {
  if (change_) change_->last_event = now;
}

void StateChanges::saw_state(int state, int changed, Clock::time_point now) {
  if (change_) {
    change_->last_event = now;
  } else if ((changed & SIZED_STATES) != 0 && (state & SIZED_STATES) != 0) {
    // Zoomed or put in full screen by someone else (the user, through the window manager): the
    // size it left is not known here.
    plain_size_.reset();
  }
}

bool StateChanges::applied(const WindowNow& window, Clock::time_point now) {
  if (!change_) return true;
  Change& change = *change_;
  const PhysicalSize size = window.size;
  const bool still =
      size == std::exchange(change.last_size, size) && now - change.last_event >= QUIET;
  const bool to_plain = (change.wanted & SIZED_STATES) == 0;
  const bool sized = to_plain && plain_size_ ? size == *plain_size_ : size != change.from;
  return still && (window.state & change.flags) == change.wanted && sized;
}

}  // namespace platform::gtk
