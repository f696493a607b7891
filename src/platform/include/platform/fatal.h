#pragma once

#include <string_view>

namespace platform {

// The one way the process ends on a broken start-up step or invariant: the message goes to
// standard error on a line of its own, then the process aborts. Nothing is unwound.
[[noreturn]] void fatal_report(std::string_view message);

}  // namespace platform
