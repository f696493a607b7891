#include "ostrevan/signed_downloads/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "ostrevan/signed_downloads/pending_download.h"
#include "platform/paths.h"

namespace ostrevan::signed_downloads {
namespace {

std::string staging_directory_name(std::uint64_t counter) {
  return "download-" + std::to_string(static_cast<std::uint32_t>(getpid())) + "-" +
         std::to_string(counter);
}

// The staged file, made empty by us before the engine is pointed at it: a link planted at the
// name in the meantime would be written through by the engine, which follows links and writes
// into whatever file is there.
platform::Result<void> make_staged_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::make_error(platform::ErrorKind::io, std::strerror(errno));
  ::close(fd);
  return platform::success();
}

}  // namespace

platform::Result<std::filesystem::path> stage_signed_download_in(
    const std::filesystem::path& cache) {
  const std::filesystem::path root = cache / STAGING_ROOT;
  std::error_code error;
  // Mode 0777 less the umask; an existing directory is fine.
  std::filesystem::create_directories(root, error);
  if (error) return platform::make_error(platform::ErrorKind::io, error.message());
  for (int attempt = 0; attempt < STAGING_ATTEMPTS; ++attempt) {
    const std::uint64_t n = staging_counter.fetch_add(1, std::memory_order_relaxed);
    const std::filesystem::path dir = root / staging_directory_name(n);
    if (::mkdir(dir.c_str(), 0700) == 0) {
      std::filesystem::path file = dir / STAGED_FILE_NAME;
      auto made = make_staged_file(file);
      if (made) return file;
      (void)::rmdir(dir.c_str());
      return made.error();
    }
    if (errno != EEXIST) return platform::make_error(platform::ErrorKind::io, std::strerror(errno));
  }
  return platform::make_error(platform::ErrorKind::already_exists,
                              std::string(STAGING_UNAVAILABLE));
}

platform::Result<std::filesystem::path> stage_signed_download(
    const platform::ApplicationHandle& app) {
  auto cache = platform::app_cache_dir(app);
  if (!cache) return cache.error();
  return stage_signed_download_in(cache.value());
}

}  // namespace ostrevan::signed_downloads
