/*
 * Keeps, for each process, a record file under a root folder that names a temporary copy in
 * progress: its folder path and identity, its name and optionally the copied file's identity.
 * create opens the root and makes a record under a fresh name, note rewrites its contents in
 * place, and the destructor deletes it. parse_copy_record reads such a record back and rejects
 * malformed ones. System calls go through FileCalls.
 */
#include "ostrevan/signed_downloads/copy_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace ostrevan::signed_downloads {
namespace {

using platform::ErrorKind;
using platform::make_error;
using platform::Result;

// The first field: a record of another form is never read as this one.
constexpr std::string_view RECORD_FORM = "ostrevan-copy-1";
// Random names tried before giving up; only a name that already exists leads to another try.
constexpr int RECORD_ATTEMPTS = 8;
constexpr std::size_t MAX_TEMPORARY_DIGITS = 8;

platform::Error errno_error(int code) {
  return make_error(code == EEXIST ? ErrorKind::already_exists : ErrorKind::io,
                    std::strerror(code));
}

std::string hex(std::uint32_t value) {
  std::array<char, 16> digits{};
  // Lowercase hex with no prefix or padding, so 255 gives "ff"; a 32-bit value needs at most 8 of
  // the 16 chars.
  const auto [end, ignored] =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return std::string(digits.data(), end);
}

// Fields end with a NUL byte, which no path holds.
void put_field(std::string& out, std::string_view field) {
  out.append(field);
  out.push_back('\0');
}

template <class Number>
void put_number(std::string& out, Number value) {
  // Widened to 64 bits and written in decimal, so inode 42 becomes the field "42" and a NUL.
  put_field(out, std::to_string(static_cast<std::uint64_t>(value)));
}

std::vector<std::string_view> split_fields(std::string_view bytes) {
  std::vector<std::string_view> fields;
  // Empty fields are kept and bytes after the last NUL are dropped: "a\0\0b" splits into "a" and
  // one empty field.
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) break;  // a field cut off
    fields.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return fields;
}

template <class Number>
std::optional<Number> number_of(std::string_view text) {
  std::uint64_t value = 0;
  // Digits only, so signs, spaces and an empty field are rejected before from_chars runs.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const auto narrowed = static_cast<Number>(value);
  // The round trip rejects values too large for Number, such as 4294967296 for a 32-bit type.
  if (static_cast<std::uint64_t>(narrowed) != value) return std::nullopt;
  return narrowed;
}

std::optional<FileIdentity> identity_of(std::string_view device, std::string_view inode) {
  const auto dev = number_of<dev_t>(device);
  const auto ino = number_of<ino_t>(inode);
  if (!dev || !ino) return std::nullopt;
  return FileIdentity{*dev, *ino};
}

}  // namespace

bool is_temporary_copy_name(std::string_view name) {
  if (!name.starts_with(TEMPORARY_COPY_PREFIX) || !name.ends_with(TEMPORARY_COPY_SUFFIX)) {
    return false;
  }
  const std::string_view digits =
      name.substr(TEMPORARY_COPY_PREFIX.size(),
                  name.size() - TEMPORARY_COPY_PREFIX.size() - TEMPORARY_COPY_SUFFIX.size());
  return !digits.empty() && digits.size() <= MAX_TEMPORARY_DIGITS &&
         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string serialize_copy_record(const CopyRecordContents& contents) {
  std::string out;
  put_field(out, RECORD_FORM);
  put_field(out, contents.folder);
  put_number(out, contents.folder_identity.device);
  put_number(out, contents.folder_identity.inode);
  put_field(out, contents.name);
  if (contents.file) {
    put_number(out, contents.file->device);
    put_number(out, contents.file->inode);
  }
  return out;
}

std::optional<CopyRecordContents> parse_copy_record(std::string_view bytes) {
  if (bytes.size() > MAX_COPY_RECORD_BYTES) return std::nullopt;
  const auto fields = split_fields(bytes);
  // Five fields are required, and the sixth and seventh are optional. A file identity that fails
  // to parse leaves file empty instead of rejecting the record, and fields past the seventh are
  // ignored.
  if (fields.size() < 5 || fields[0] != RECORD_FORM) return std::nullopt;
  CopyRecordContents contents;
  contents.folder = std::string(fields[1]);
  const auto folder_identity = identity_of(fields[2], fields[3]);
  contents.name = std::string(fields[4]);
  if (!contents.folder.starts_with('/') || !folder_identity ||
      !is_temporary_copy_name(contents.name)) {
    return std::nullopt;
  }
  contents.folder_identity = *folder_identity;
  if (fields.size() >= 7) contents.file = identity_of(fields[5], fields[6]);
  return contents;
}

Result<CopyRecord> CopyRecord::create(const std::filesystem::path& root, const FileCalls& calls) {
  const int root_fd = calls.open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (root_fd < 0) return errno_error(errno);
  std::random_device random;
  const std::string owner = std::string(COPY_RECORD_PREFIX) +
                            std::to_string(static_cast<std::uint32_t>(::getpid())) + "-";
  for (int attempt = 0; attempt < RECORD_ATTEMPTS; ++attempt) {
    // Names are COPY_RECORD_PREFIX, the process id, a dash and random hex. O_EXCL makes an
    // existing file count as a collision, so no file is ever reused.
    std::string name = owner + hex(static_cast<std::uint32_t>(random()));
    const int fd = calls.openat(root_fd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return CopyRecord(calls, root_fd, fd, std::move(name));
    if (errno != EEXIST) break;
  }
  // errno is saved before close, which may change it. After RECORD_ATTEMPTS collisions it holds
  // EEXIST, which becomes already_exists.
  const int code = errno;
  (void)calls.close(root_fd);
  return errno_error(code);
}

CopyRecord::CopyRecord(const FileCalls& calls, int root, int fd, std::string name)
    : calls_(&calls), root_(root), fd_(fd), name_(std::move(name)) {}

// The source is left with -1 descriptors, so its destructor does nothing.
CopyRecord::CopyRecord(CopyRecord&& other) noexcept
    : calls_(other.calls_),
      root_(std::exchange(other.root_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)) {}

CopyRecord::~CopyRecord() {
  if (fd_ < 0) return;
  (void)calls_->unlinkat(root_, name_.c_str(), 0);
  (void)calls_->close(fd_);
  (void)calls_->close(root_);
}

Result<void> CopyRecord::note(const CopyRecordContents& contents) {
  const std::string bytes = serialize_copy_record(contents);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each write starts at offset done, counted from zero, so every call rewrites the record from
    // its start.
    const ssize_t put =
        calls_->pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno_error(errno);
    // A write of zero bytes is treated as an error, since retrying it could loop forever.
    if (put == 0) return make_error(ErrorKind::io, "the write accepted nothing");
    done += static_cast<std::size_t>(put);
  }
  // Cuts any tail left by a longer earlier record: 100 new bytes written over 120 old ones leave a
  // file of 100.
  if (calls_->ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) return errno_error(errno);
  return platform::success();
}

}  // namespace ostrevan::signed_downloads
