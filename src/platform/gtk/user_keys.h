// Which key presses in the web view are a user's act. Kept apart from the view so that it can be
// checked without a display.
//
// X repeats a held key as presses without releases between them: only the first is the user's.
// And the engine hands every press the page left unhandled back to GTK, which delivers that same
// press (same key, same time) a second time once the page has answered, often after the key's
// release and after later presses: counted again, one press would let a page act twice, at a
// moment of its choosing, and the key would look held.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace platform::gtk {

class UserKeys {
 public:
  // A press of the key `keycode` at the server time `time`; `activating` is false for a key that
  // does nothing for the user on its own (Escape, a lone modifier). True when it is a user's act.
  bool pressed(std::uint16_t keycode, std::uint32_t time, bool activating);
  void released(std::uint16_t keycode);
  // A release that happens while another window has the keyboard never reaches the view.
  void focus_lost() { held_.clear(); }

 private:
  bool delivered_before(std::uint16_t keycode, std::uint32_t time);

  std::set<std::uint16_t> held_;
  // The server time of the newest press seen, and the keys pressed at that time.
  std::optional<std::uint32_t> newest_time_;
  std::set<std::uint16_t> keys_at_newest_;
};

}  // namespace platform::gtk
