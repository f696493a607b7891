#include "ostrevan/signed_downloads/staged_pdf.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

Result<std::uint64_t> copy_bytes(int from, int to, const FileCalls& calls) {
  std::array<char, COPY_CHUNK_BYTES> buffer{};
  std::uint64_t total = 0;
  while (total < COPY_READ_LIMIT) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), COPY_READ_LIMIT - total));
    const ssize_t got = retry_interrupted([&] { return calls.read(from, buffer.data(), want); });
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

// The file's data, then the directory entry that names it: without the second, a power cut can
// leave the directory without the new file.
Result<void> flush_to_storage(int fd, const std::filesystem::path& destination,
                              const FileCalls& calls) {
  if (retry_interrupted([&] { return calls.full_flush(fd); }) != 0) return errno_error(errno);
  const std::filesystem::path dir = destination.parent_path();
  const int dir_fd = retry_interrupted(
      [&] { return calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (dir_fd < 0) return errno_error(errno);
  Descriptor directory(calls, dir_fd);
  // A file system that cannot flush a directory (EINVAL) has nothing more to flush.
  if (retry_interrupted([&] { return calls.fsync(dir_fd); }) != 0 && errno != EINVAL) {
    return errno_error(errno);
  }
  return platform::success();
}

Result<std::uint64_t> copy_into(int from, std::uint64_t size, int to,
                                const std::filesystem::path& destination, const FileCalls& calls) {
  auto copied = copy_bytes(from, to, calls);
  if (!copied) return copied.error();
  if (copied.value() != size) return invalid(INCOMPLETE_COPY);
  if (auto flushed = flush_to_storage(to, destination, calls); !flushed) return flushed.error();
  return size;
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
                                      const FileCalls& calls) {
  auto fd = open_staged(staged, calls);
  if (!fd) return fd.error();
  Descriptor source(calls, fd.value());
  auto size = check_open_pdf(source.get(), calls);
  if (!size) return size.error();
  const int out = retry_interrupted([&] {
    return calls.open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
  });
  // Nothing was created, so nothing is removed: whatever is at the path stays as it was.
  if (out < 0) return errno_error(errno);
  Descriptor target(calls, out);
  auto copied = copy_into(source.get(), size.value(), target.get(), destination, calls);
  target.close();
  if (!copied) (void)calls.unlink(destination.c_str());
  return copied;
}

}  // namespace ostrevan::signed_downloads
