// Whether a page may have the system browser started, or a print dialog shown, now. Like a
// browser's transient user activation: a press of the user in the web view lets one such request
// through for a few seconds, and the first request that uses it spends it, whatever becomes of
// that request. A sign-in take-over also needs the engine to vouch that its navigation came from
// a user gesture of the document that started it, so a frame that is not where the user pressed
// cannot use the press. The first launch after start needs no action, so a sign-in page that the
// application opens by itself at start still reaches the browser. Main thread only, as the window
// hooks that feed it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace ostrevan::shell {

class OpenerActivation {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Browsers keep a press for about five seconds: long enough for a click whose page first asks
  // its server (a sign-in button that fetches the address, then navigates, on a slow line), short
  // enough that a page cannot hold a click the user made for something else and use it later.
  static constexpr Clock::duration LIFETIME = std::chrono::seconds(5);

  explicit OpenerActivation(Now now = &Clock::now) : now_(std::move(now)) {}

  // A pointer press or an activating key press in the view.
  void note_user_action() { pressed_at_ = now_(); }

  // A sign-in take-over wants the browser; `user_gesture` is the engine's word that its
  // navigation came from a gesture of its own document. True lets it start the opener.
  bool admit_launch(bool user_gesture);
  // A page asks to print. True lets the dialog show.
  bool admit_print();

 private:
  // Spends the press when it is still fresh.
  bool spend_press();

  Now now_;
  std::optional<Clock::time_point> pressed_at_;
  bool first_launch_free_ = true;
};

}  // namespace ostrevan::shell
