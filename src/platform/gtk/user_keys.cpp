#include "user_keys.h"

namespace platform::gtk {

bool UserKeys::pressed(std::uint16_t keycode, std::uint32_t time, bool activating) {
  const Stroke stroke{keycode, time};
  if (last_press_ == stroke) return false;
  last_press_ = stroke;
  const bool repeat = !held_.insert(keycode).second;
  return activating && !repeat;
}

void UserKeys::released(std::uint16_t keycode) {
  held_.erase(keycode);
}

}  // namespace platform::gtk
