#include "ostrevan/signed_downloads/staging_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrevan/signed_downloads/staging.h"

namespace ostrevan::signed_downloads {
namespace {

constexpr std::string_view STAGING_PREFIX = "download-";

// The process id of a name "download-<pid>-<n>" with both numbers plain decimal; nothing for any
// other name.
std::optional<pid_t> staging_pid(std::string_view name) {
  if (!name.starts_with(STAGING_PREFIX)) return std::nullopt;
  name.remove_prefix(STAGING_PREFIX.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto is_number = [](std::string_view digits) {
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid_text = name.substr(0, dash);
  if (!is_number(pid_text) || !is_number(name.substr(dash + 1))) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// Closed through the seam when it goes out of scope.
class Fd {
 public:
  Fd(const FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) (void)calls_.close(fd_);
  }
  int get() const { return fd_; }

 private:
  const FileCalls& calls_;
  int fd_;
};

// The names in the directory open at `fd`; the descriptor stays the caller's.
std::vector<std::string> entry_names(int fd) {
  std::vector<std::string> names;
  const int listing = ::dup(fd);
  if (listing < 0) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), &::closedir);
  if (!dir) {
    ::close(listing);
    return names;
  }
  ::rewinddir(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool is_own_directory(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empties one staging directory and removes it. What is opened is checked on its descriptor, so
// a directory swapped for another after the look-up is not touched.
void remove_staging_directory(int root, const std::string& name, const struct stat& seen,
                              const FileCalls& calls) {
  Fd dir(calls, calls.openat(root, name.c_str(), DIRECTORY_FLAGS, 0));
  if (dir.get() < 0) return;
  struct stat opened {};
  if (calls.fstat(dir.get(), &opened) != 0 || !is_own_directory(opened) ||
      opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev) {
    return;
  }
  for (const std::string& entry : entry_names(dir.get())) {
    struct stat info {};
    if (calls.fstatat(dir.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The engine writes files only; a directory here is nothing of ours, and keeps the
    // staging directory too.
    if (S_ISDIR(info.st_mode)) continue;
    (void)calls.unlinkat(dir.get(), entry.c_str(), 0);
  }
  (void)calls.unlinkat(root, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

bool process_has_ended(pid_t pid) {
  // EPERM is a process of another user: it is running.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_abandoned_staging(const std::filesystem::path& cache,
                              const std::function<bool(pid_t)>& abandoned, const FileCalls& calls) {
  const std::filesystem::path root_path = cache / STAGING_ROOT;
  Fd root(calls, calls.open(root_path.c_str(), DIRECTORY_FLAGS, 0));
  if (root.get() < 0) return;
  struct stat root_info {};
  if (calls.fstat(root.get(), &root_info) != 0 || !is_own_directory(root_info)) return;
  for (const std::string& name : entry_names(root.get())) {
    const auto pid = staging_pid(name);
    if (!pid) continue;
    struct stat info {};
    if (calls.fstatat(root.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!is_own_directory(info) || !abandoned(*pid)) continue;
    remove_staging_directory(root.get(), name, info, calls);
  }
}

void remove_staging_of_ended_processes(const std::filesystem::path& cache) {
  const pid_t self = ::getpid();
  remove_abandoned_staging(cache,
                           [self](pid_t pid) { return pid != self && process_has_ended(pid); });
}

void remove_own_staging(const std::filesystem::path& cache) {
  const pid_t self = ::getpid();
  remove_abandoned_staging(cache, [self](pid_t pid) { return pid == self; });
}

}  // namespace ostrevan::signed_downloads
