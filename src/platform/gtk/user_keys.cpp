#include "user_keys.h"

namespace platform::gtk {

bool UserKeys::pressed(std::uint16_t keycode, std::uint32_t time, bool activating) {
  if (delivered_before(keycode, time)) return false;
  const bool repeat = !held_.insert(keycode).second;
  return activating && !repeat;
}

// The server's time only grows (modulo its wrap after 49 days): a press no newer than the newest
// seen, of a key already seen at that time, is one delivered again.
bool UserKeys::delivered_before(std::uint16_t keycode, std::uint32_t time) {
  if (newest_time_) {
    const auto age = static_cast<std::int32_t>(*newest_time_ - time);
    if (age > 0) return true;
    if (age == 0) return !keys_at_newest_.insert(keycode).second;
  }
  newest_time_ = time;
  keys_at_newest_ = {keycode};
  return false;
}

void UserKeys::released(std::uint16_t keycode) {
  held_.erase(keycode);
}

}  // namespace platform::gtk
