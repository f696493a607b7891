#include "ostrevan/signed_downloads/staged_pdf.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "ostrevan/signed_downloads/copy_record.h"

namespace ostrevan::signed_downloads {
namespace {

using platform::ErrorKind;
using platform::make_error;
using platform::Result;

platform::Error errno_error(int code) {
  return make_error(code == EEXIST ? ErrorKind::already_exists : ErrorKind::io,
                    std::strerror(code));
}

platform::Error invalid(std::string_view text) {
  return make_error(ErrorKind::invalid_input, std::string(text));
}

// An open descriptor, closed through the seam when it goes out of scope.
class Descriptor {
 public:
  Descriptor(const FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  int get() const { return fd_; }
  // The result of close is not looked at: the data was flushed before, or is being discarded.
  void close() {
    if (fd_ >= 0) (void)calls_.close(std::exchange(fd_, -1));
  }

 private:
  const FileCalls& calls_;
  int fd_;
};

template <class Call>
auto retry_interrupted(Call call) {
  while (true) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Opens the staged file without following a link (and without blocking on a FIFO put there).
Result<int> open_staged(const std::filesystem::path& staged, const FileCalls& calls) {
  const int fd = retry_interrupted([&] {
    return calls.open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  });
  if (fd < 0) return errno_error(errno);
  return fd;
}

// Judges the file behind `fd`, the one that is read: a swap of the path after the open changes
// nothing.
Result<std::uint64_t> check_open_pdf(int fd, const FileCalls& calls) {
  struct stat info {};
  if (calls.fstat(fd, &info) != 0) return errno_error(errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || size < MIN_SIGNED_PDF_BYTES || size > MAX_SIGNED_PDF_BYTES) {
    return invalid(INVALID_PDF);
  }
  std::array<char, PDF_MAGIC.size()> magic{};
  std::size_t have = 0;
  while (have < magic.size()) {
    const ssize_t got = retry_interrupted([&] {
      return calls.pread(fd, magic.data() + have, magic.size() - have, static_cast<off_t>(have));
    });
    if (got < 0) return errno_error(errno);
    if (got == 0) return make_error(ErrorKind::io, "unexpected end of file");
    have += static_cast<std::size_t>(got);
  }
  if (std::string_view(magic.data(), magic.size()) != PDF_MAGIC) return invalid(INVALID_PDF);
  return size;
}

Result<void> write_all(int fd, const char* data, std::size_t size, const FileCalls& calls) {
  while (size > 0) {
    const ssize_t put = retry_interrupted([&] { return calls.write(fd, data, size); });
    if (put < 0) return errno_error(errno);
    if (put == 0) return make_error(ErrorKind::io, "the write accepted nothing");
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return platform::success();
}

// How many fresh temporary names are tried before the folder is given up on.
constexpr int TEMPORARY_ATTEMPTS = 8;

// A hidden name beside the destination, short enough for any file system whatever the chosen
// name's length.
std::string temporary_name() {
  std::random_device random;
  std::array<char, 16> digits{};
  const auto [end, ignored] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                            static_cast<std::uint32_t>(random()), 16);
  return std::string(TEMPORARY_COPY_PREFIX) + std::string(digits.data(), end) +
         std::string(TEMPORARY_COPY_SUFFIX);
}

// The destination's folder, opened only to name entries in it: a folder the user may write to
// but not list (mode 0300) is a valid destination.
Result<int> open_folder(const std::filesystem::path& folder, const FileCalls& calls) {
  const int fd = retry_interrupted(
      [&] { return calls.open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return errno_error(errno);
  return fd;
}

struct Temporary {
  int fd;
  std::string name;
};

Result<void> note_identity(int fd, CopyRecordContents& place, CopyRecord& record,
                           const FileCalls& calls) {
  struct stat info {};
  if (calls.fstat(fd, &info) != 0) return errno_error(errno);
  place.file = FileIdentity{info.st_dev, info.st_ino};
  return record.note(place);
}

// Each name is in the record before a file of that name exists, and the file's identity once it
// does: a process that ends at any point after leaves a record that leads to it.
Result<Temporary> create_temporary(int folder, CopyRecordContents place, CopyRecord& record,
                                   const FileCalls& calls) {
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    place.name = temporary_name();
    if (auto noted = record.note(place); !noted) return noted.error();
    // Readable too: where the folder's file system can neither rename without replacing nor
    // link, the chosen name is filled from it.
    const int fd = retry_interrupted([&] {
      return calls.openat(folder, place.name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno_error(errno);
    auto noted = note_identity(fd, place, record, calls);
    if (noted) return Temporary{fd, std::move(place.name)};
    (void)calls.unlinkat(folder, place.name.c_str(), 0);
    (void)calls.close(fd);
    return noted.error();
  }
  return make_error(ErrorKind::io, "no free temporary name");
}

// Where the record says the copy's hidden file is: the folder as it was opened.
Result<CopyRecordContents> place_of(const std::filesystem::path& folder_path, int folder,
                                    const FileCalls& calls) {
  struct stat info {};
  if (calls.fstat(folder, &info) != 0) return errno_error(errno);
  CopyRecordContents place;
  place.folder = folder_path.string();
  place.folder_identity = FileIdentity{info.st_dev, info.st_ino};
  return place;
}

// A file system that has no no-replace rename, or no hard links, says so with one of these.
bool unsupported(int code) {
  return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP || code == EPERM;
}

Result<void> stopped() {
  return make_error(ErrorKind::not_ready, "the copy was stopped");
}

// Copies up to COPY_READ_LIMIT bytes, one chunk at a time, from what `read` gives into `to`.
template <class Read>
Result<std::uint64_t> copy_chunks(const Read& read, int to, const FileCalls& calls,
                                  const CopyStop& stop) {
  std::array<char, COPY_CHUNK_BYTES> buffer{};
  std::uint64_t total = 0;
  while (total < COPY_READ_LIMIT) {
    if (stop && stop()) return stopped().error();
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), COPY_READ_LIMIT - total));
    const ssize_t got = retry_interrupted([&] { return read(buffer.data(), want, total); });
    if (got < 0) return errno_error(errno);
    if (got == 0) break;
    if (auto written = write_all(to, buffer.data(), static_cast<std::size_t>(got), calls);
        !written) {
      return written.error();
    }
    total += static_cast<std::uint64_t>(got);
  }
  return total;
}

// All of `from`, `size` bytes, copied into `to` and flushed.
template <class Read>
Result<void> copy_whole(const Read& read, std::uint64_t size, int to, const FileCalls& calls,
                        const CopyStop& stop) {
  auto copied = copy_chunks(read, to, calls, stop);
  if (!copied) return copied.error();
  if (copied.value() != size) return invalid(INCOMPLETE_COPY);
  if (retry_interrupted([&] { return calls.full_flush(to); }) != 0) return errno_error(errno);
  return platform::success();
}

// Removes `name` only while it is still the file open at `fd`.
void remove_if_same(int folder, const std::string& name, int fd, const FileCalls& calls) {
  struct stat opened {};
  struct stat named {};
  if (calls.fstat(fd, &opened) != 0 ||
      calls.fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return;
  }
  (void)calls.unlinkat(folder, name.c_str(), 0);
}

// The last resort of a file system with neither: the chosen name made new, so that nothing there
// is replaced or followed, and filled from the complete temporary. Only here does the name hold
// a partial copy for a while; a copy that fails or is stopped takes it away again.
Result<void> fill_chosen_name(int folder, const std::string& name, int temporary,
                              std::uint64_t size, const FileCalls& calls, const CopyStop& stop) {
  const int fd = retry_interrupted([&] {
    return calls.openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
  });
  if (fd < 0) return errno_error(errno);
  Descriptor chosen(calls, fd);
  const auto read_temporary = [&](char* buffer, std::size_t want, std::uint64_t at) {
    return calls.pread(temporary, buffer, want, static_cast<off_t>(at));
  };
  auto filled = copy_whole(read_temporary, size, chosen.get(), calls, stop);
  if (!filled) remove_if_same(folder, name, chosen.get(), calls);
  return filled;
}

// Gives the complete temporary the chosen name, never replacing what is there. A file system
// without no-replace renames takes a hard link, which fails on an existing name just the same,
// and one without links too gets a new file of that name.
Result<void> take_name(int folder, const Temporary& temporary, const std::string& name,
                       std::uint64_t size, const FileCalls& calls, const CopyStop& stop) {
  if (calls.rename_noreplace(folder, temporary.name.c_str(), name.c_str()) == 0) {
    return platform::success();
  }
  if (!unsupported(errno)) return errno_error(errno);
  if (calls.linkat(folder, temporary.name.c_str(), name.c_str()) != 0) {
    if (!unsupported(errno)) return errno_error(errno);
    if (auto filled = fill_chosen_name(folder, name, temporary.fd, size, calls, stop); !filled) {
      return filled;
    }
  }
  (void)calls.unlinkat(folder, temporary.name.c_str(), 0);
  return platform::success();
}

// After the rename, the folder's entry: without it a power cut can lose the new name. The file
// itself is complete and flushed by then, so a folder that cannot be opened or flushed leaves a
// good copy, not a failed save.
void flush_folder(int folder, const FileCalls& calls) {
  const int fd = retry_interrupted(
      [&] { return calls.openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return;
  Descriptor directory(calls, fd);
  (void)retry_interrupted([&] { return calls.fsync(fd); });
}

// The whole copy, flushed, under the temporary name.
Result<void> fill_temporary(int from, std::uint64_t size, int to, const FileCalls& calls,
                            const CopyStop& stop) {
  const auto read_staged = [&](char* buffer, std::size_t want, std::uint64_t /*at*/) {
    return calls.read(from, buffer, want);
  };
  if (auto copied = copy_whole(read_staged, size, to, calls, stop); !copied) return copied;
  if (stop && stop()) return stopped();
  return platform::success();
}

Result<void> nothing_at(int folder, const std::string& name, const FileCalls& calls) {
  struct stat info {};
  if (calls.fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return errno_error(EEXIST);
  }
  if (errno != ENOENT) return errno_error(errno);
  return platform::success();
}

}  // namespace

Result<std::uint64_t> validate_staged_pdf(const std::filesystem::path& staged,
                                          const FileCalls& calls) {
  auto fd = open_staged(staged, calls);
  if (!fd) return fd.error();
  Descriptor file(calls, fd.value());
  return check_open_pdf(file.get(), calls);
}

Result<std::uint64_t> copy_staged_pdf(const std::filesystem::path& staged,
                                      const std::filesystem::path& destination,
                                      const std::filesystem::path& records, const FileCalls& calls,
                                      const CopyStop& stop) {
  const std::string name = destination.filename().string();
  if (name.empty() || name == "." || name == "..") return errno_error(EISDIR);
  auto fd = open_staged(staged, calls);
  if (!fd) return fd.error();
  Descriptor source(calls, fd.value());
  auto size = check_open_pdf(source.get(), calls);
  if (!size) return size.error();
  auto folder_fd = open_folder(destination.parent_path(), calls);
  if (!folder_fd) return folder_fd.error();
  Descriptor folder(calls, folder_fd.value());
  // Told before a byte is copied; the no-replace rename below is what guarantees it.
  if (auto free = nothing_at(folder.get(), name, calls); !free) return free.error();
  auto place = place_of(destination.parent_path(), folder.get(), calls);
  if (!place) return place.error();
  auto created = CopyRecord::create(records, calls);
  if (!created) return created.error();
  std::optional<CopyRecord> record(std::move(created.value()));
  auto temporary = create_temporary(folder.get(), std::move(place.value()), *record, calls);
  if (!temporary) return temporary.error();
  Descriptor target(calls, temporary->fd);
  auto filled = fill_temporary(source.get(), size.value(), target.get(), calls, stop);
  if (filled) filled = take_name(folder.get(), *temporary, name, size.value(), calls, stop);
  target.close();
  // Whatever did not take the chosen name is removed: the name only ever holds a whole copy.
  if (!filled) (void)calls.unlinkat(folder.get(), temporary->name.c_str(), 0);
  // No hidden file is left from here on, so a flush of the folder that never ends leaves no
  // record of one.
  record.reset();
  if (!filled) return filled.error();
  flush_folder(folder.get(), calls);
  return size.value();
}

}  // namespace ostrevan::signed_downloads
