#include "ostrevan/shell/opener_activation.h"

#include <utility>

namespace ostrevan::shell {

bool OpenerActivation::spend_press() {
  if (!pressed_at_) return false;
  const bool fresh = now_() - *pressed_at_ <= LIFETIME;
  pressed_at_.reset();
  return fresh;
}

bool OpenerActivation::admit_launch(bool user_gesture) {
  // A navigation without the gesture never touches the press: a frame that loops cannot use up
  // the user's click before the page the user clicked asks.
  const bool pressed = user_gesture && spend_press();
  const bool free = std::exchange(first_launch_free_, false);
  return pressed || free;
}

bool OpenerActivation::admit_print() {
  return spend_press();
}

}  // namespace ostrevan::shell
