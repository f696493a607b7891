#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// An XDG base directory: the variable when it holds an absolute path (relative ones are invalid
// and ignored), else the fallback under HOME.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return home_dir() / fallback;
}

}  // namespace

AppPaths resolve_app_paths(std::string_view identifier) {
  std::string name(identifier);
  return AppPaths{xdg_dir("XDG_CONFIG_HOME", ".config") / name,
                  xdg_dir("XDG_CACHE_HOME", ".cache") / name,
                  xdg_dir("XDG_DATA_HOME", ".local/share") / name};
}

}  // namespace platform
