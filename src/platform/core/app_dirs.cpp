/*
 * Returns the application's cache directory once the backend allows directory lookups, or
 * not_found when no home directory gave one.
 */
#include "core/app_core.h"
#include "platform/paths.h"

namespace platform {

Result<std::filesystem::path> app_cache_dir(const ApplicationHandle& app) {
  if (auto allowed = backend_of(app).check_app_dir_lookup(); !allowed) return allowed.error();
  const std::filesystem::path& dir = app.paths().cache_dir;
  if (dir.empty()) return make_error(ErrorKind::not_found, "no home directory");
  return dir;
}

}  // namespace platform
