/*
 * Lists the commands that open a URL on the desktop and starts one as a detached process.
 */
#include "platform/launcher.h"

#include "core/process.h"

namespace platform {

std::vector<std::vector<std::string>> system_open_commands(std::string_view url) {
  // Only one candidate exists: the freedesktop xdg-open tool, with the URL as its single argument.
  return {{"xdg-open", std::string(url)}};
}

Result<void> run_launcher(const std::vector<std::string>& argv) {
  // An empty argv has no program to run, so it is refused before the process layer sees it.
  if (argv.empty()) return make_error(ErrorKind::invalid_input, "no command to launch");
  return process_starts().launch_detached(argv);
}

}  // namespace platform
