// The label of the client's one window. Every subsystem that needs the window looks it up by
// this label each time, since the window may have closed in between.
#pragma once

#include <string_view>

namespace ostrevan::config {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

}  // namespace ostrevan::config
