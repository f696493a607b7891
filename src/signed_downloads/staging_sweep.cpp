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
#include <utility>
#include <vector>

#include "ostrevan/signed_downloads/copy_record.h"
#include "ostrevan/signed_downloads/staging.h"

namespace ostrevan::signed_downloads {
namespace {

constexpr std::string_view STAGING_PREFIX = "download-";

// The process id of a name `prefix` "<pid>-<rest>" whose pid is plain decimal and whose rest is
// one or more of `rest_digits`; nothing for any other name.
std::optional<pid_t> owner_pid(std::string_view name, std::string_view prefix,
                               std::string_view rest_digits) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto is_made_of = [](std::string_view text, std::string_view digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
  };
  const std::string_view pid_text = name.substr(0, dash);
  if (!is_made_of(pid_text, "0123456789") || !is_made_of(name.substr(dash + 1), rest_digits)) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  const auto [end, error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// "download-<pid>-<n>", both numbers decimal.
std::optional<pid_t> staging_pid(std::string_view name) {
  return owner_pid(name, STAGING_PREFIX, "0123456789");
}

// "copy-<pid>-<hex>".
std::optional<pid_t> copy_record_pid(std::string_view name) {
  return owner_pid(name, COPY_RECORD_PREFIX, "0123456789abcdef");
}

// Closed through the seam when it goes out of scope.
class Fd {
 public:
  Fd(const FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  Fd(Fd&& other) noexcept : calls_(other.calls_), fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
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

bool is_own_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino};
}

// The bytes of the record `name`, read only while it is this user's own regular file and the
// one that was looked at.
std::optional<std::string> read_record(int root, const std::string& name, const struct stat& seen,
                                       const FileCalls& calls) {
  Fd record(calls,
            calls.openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (record.get() < 0) return std::nullopt;
  struct stat opened {};
  if (calls.fstat(record.get(), &opened) != 0 || !is_own_file(opened) || !same_file(opened, seen) ||
      static_cast<std::uint64_t>(opened.st_size) > MAX_COPY_RECORD_BYTES) {
    return std::nullopt;
  }
  std::string bytes(MAX_COPY_RECORD_BYTES + 1, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = calls.read(record.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// Removes the hidden file a record names, only while the folder is the one the copy opened and
// the entry in it is still exactly the recorded file: this user's regular file, not a link,
// of the recorded device and inode. The entry is removed relative to the opened folder.
void remove_recorded_copy(const CopyRecordContents& record, const FileCalls& calls) {
  if (!record.file) return;
  Fd folder(calls, calls.open(record.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder.get() < 0) return;
  struct stat folder_info {};
  if (calls.fstat(folder.get(), &folder_info) != 0 ||
      identity_of(folder_info) != record.folder_identity) {
    return;
  }
  struct stat info {};
  if (calls.fstatat(folder.get(), record.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !is_own_file(info) || identity_of(info) != *record.file) {
    return;
  }
  (void)calls.unlinkat(folder.get(), record.name.c_str(), 0);
}

Fd open_own_root(const std::filesystem::path& cache, const FileCalls& calls) {
  const std::filesystem::path root_path = cache / STAGING_ROOT;
  Fd root(calls, calls.open(root_path.c_str(), DIRECTORY_FLAGS, 0));
  struct stat root_info {};
  if (root.get() >= 0 &&
      (calls.fstat(root.get(), &root_info) != 0 || !is_own_directory(root_info))) {
    return Fd(calls, -1);
  }
  return root;
}

// Removes the copy a record names, and then the record.
void remove_copy_and_record(int root, const std::string& name, const struct stat& seen,
                            const FileCalls& calls) {
  const auto bytes = read_record(root, name, seen, calls);
  if (!bytes) return;
  if (const auto record = parse_copy_record(*bytes)) remove_recorded_copy(*record, calls);
  // Spent either way: its process has gone, and what it named is gone or is not its file.
  (void)calls.unlinkat(root, name.c_str(), 0);
}

// What a sweep takes from the staging root and how it removes it. The name says which process
// made an entry, and the entry is of the kind that process leaves.
struct Sweep {
  std::optional<pid_t> (*pid_of)(std::string_view name);
  bool (*is_own)(const struct stat& info);
  void (*remove)(int root, const std::string& name, const struct stat& seen,
                 const FileCalls& calls);
};

constexpr Sweep STAGING_SWEEP{staging_pid, is_own_directory, remove_staging_directory};
constexpr Sweep COPY_SWEEP{copy_record_pid, is_own_file, remove_copy_and_record};

// Removes each entry of this user's staging root that `sweep` takes and whose process
// `abandoned` names, with what the look-up saw, never following a link. The process is asked
// about last, so a name or an entry that is not ours never makes the sweep probe a process.
void remove_abandoned(const std::filesystem::path& cache, const Sweep& sweep,
                      const std::function<bool(pid_t)>& abandoned, const FileCalls& calls) {
  const Fd root = open_own_root(cache, calls);
  if (root.get() < 0) return;
  for (const std::string& name : entry_names(root.get())) {
    const auto pid = sweep.pid_of(name);
    if (!pid) continue;
    struct stat info {};
    if (calls.fstatat(root.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!sweep.is_own(info) || !abandoned(*pid)) continue;
    sweep.remove(root.get(), name, info, calls);
  }
}

}  // namespace

bool process_has_ended(pid_t pid) {
  // EPERM is a process of another user: it is running.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_abandoned_staging(const std::filesystem::path& cache,
                              const std::function<bool(pid_t)>& abandoned, const FileCalls& calls) {
  remove_abandoned(cache, STAGING_SWEEP, abandoned, calls);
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

void remove_abandoned_copies(const std::filesystem::path& cache,
                             const std::function<bool(pid_t)>& abandoned, const FileCalls& calls) {
  remove_abandoned(cache, COPY_SWEEP, abandoned, calls);
}

void remove_copies_of_ended_processes(const std::filesystem::path& cache) {
  // Nothing of this process is under way yet: a record under its id is of an earlier process that
  // had the same one (ids come round again, soon in a container's own numbering), and left as it
  // is, every quit of this one would tell of a copy it cut off.
  const pid_t self = ::getpid();
  remove_abandoned_copies(cache,
                          [self](pid_t pid) { return pid == self || process_has_ended(pid); });
}

std::size_t count_own_copy_records(const std::filesystem::path& cache, const FileCalls& calls) {
  const Fd root = open_own_root(cache, calls);
  if (root.get() < 0) return 0;
  const pid_t self = ::getpid();
  std::size_t count = 0;
  for (const std::string& name : entry_names(root.get())) {
    if (copy_record_pid(name) == self) ++count;
  }
  return count;
}

}  // namespace ostrevan::signed_downloads
