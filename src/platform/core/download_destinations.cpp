/*
 * Chooses the download path that does not collide: it tries the proposed path, then its numbered
 * variants, and skips any name held for another download or present on disk. DownloadDestinations
 * keeps the held set between `take` and `release`, so callers must release each path they took
 * once its download ends.
 */
#include "core/download_destinations.h"

#include <string>
#include <system_error>

#include "core/download_names.h"

namespace platform {

std::optional<std::filesystem::path> unused_destination(
    const std::filesystem::path& path, std::size_t name_max,
    const std::set<std::filesystem::path>& held) {
  const std::filesystem::path dir = path.parent_path();
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  // n = 0 tries the path's own name; each later n tries "stem (n).ext", cut to fit name_max.
  for (int n = 0;; ++n) {
    const std::filesystem::path candidate = dir / numbered_name(stem, extension, n, name_max);
    if (held.contains(candidate)) continue;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as occupied.
    const auto type = std::filesystem::symlink_status(candidate, error).type();
    // Absence is checked before the error code, so a name that is not found is returned as free
    // rather than taken as a failure.
    if (type == std::filesystem::file_type::not_found) return candidate;
    if (error) return std::nullopt;
  }
}

std::optional<std::filesystem::path> DownloadDestinations::take(const std::filesystem::path& path) {
  // The returned name is added to held_, so a second take of the same path moves on to the next
  // number.
  std::optional<std::filesystem::path> free = unused_destination(path, name_max_, held_);
  if (free) held_.insert(*free);
  return free;
}

void DownloadDestinations::release(const std::filesystem::path& path) {
  held_.erase(path);
}

}  // namespace platform
