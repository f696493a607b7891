// The two scripts the main web view runs at the start of every document of its main frame.
#pragma once

#include <string>

#include "ostrevan/settings.h"

namespace ostrevan::shell {

inline constexpr std::string_view DESKTOP_VERSION = settings::version;

// Tells the page it runs in the desktop client and installs the sign-in placeholder.
std::string desktop_init_script();
// Tells the page which system-wide shortcuts are available, then runs the page side of them.
std::string shortcut_flags_script(bool quick_search_registered, bool voice_registered);

}  // namespace ostrevan::shell
