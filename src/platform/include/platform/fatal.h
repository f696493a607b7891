#pragma once

#include <string_view>

namespace platform {

// Writes `line` and a line break to standard error and flushes it, so the line is out before
// anything that may follow (an abort, a crash).
void print_stderr_line(std::string_view line);

// The one way the process ends on a broken start-up step or invariant: the message goes to
// standard error on a line of its own, then the process aborts. Nothing is unwound.
[[noreturn]] void fatal_report(std::string_view message);

}  // namespace platform
