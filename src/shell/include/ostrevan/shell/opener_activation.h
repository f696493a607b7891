// Whether a page may have the system browser started now. Like a browser's pop-up blocker: a
// sign-in take-over starts the opener only when the user acted in the window since the last
// start, so no page or frame starts programs unattended. The first start after launch needs no
// action, so a sign-in page that the application opens by itself at start still reaches the
// browser. Main thread only, as the window hooks that feed it.
#pragma once

namespace ostrevan::shell {

class OpenerActivation {
 public:
  void note_user_action() { acted_ = true; }
  bool may_open() const { return acted_; }
  // An opener started; the next one waits for the next action of the user.
  void opened() { acted_ = false; }

 private:
  bool acted_ = true;
};

}  // namespace ostrevan::shell
