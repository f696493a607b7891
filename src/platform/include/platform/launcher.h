#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// The commands that open an address in the system's default browser, each with the URL as its
// only argument; the first that starts ends the list.
std::vector<std::vector<std::string>> system_open_commands(std::string_view url);

// Starts `argv` (no shell) with the null device on its three standard streams. It does not wait
// for the command: openers may stay until the browser exits, so the child is reaped off the main
// thread. An error when it cannot be started.
Result<void> run_launcher(const std::vector<std::string>& argv);

}  // namespace platform
