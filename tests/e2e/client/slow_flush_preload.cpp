// Loaded into the client (LD_PRELOAD) by the test of a quit during a slow flush: the flush of a
// copy's hidden file takes OSTREVAN_TEST_SLOW_FLUSH_SECONDS, as on a slow USB stick or network
// share, and OSTREVAN_TEST_SLOW_FLUSH_MARK is made when it begins. Every other flush is the
// system's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace {

using FlushCall = int (*)(int);

bool is_hidden_copy(int fd) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).filename();
  return !error && target.string().starts_with(".ostrevan-") && target.string().ends_with(".part");
}

void mark_begun() {
  if (const char* mark = std::getenv("OSTREVAN_TEST_SLOW_FLUSH_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<FlushCall>(::dlsym(RTLD_NEXT, "fsync"));
  const char* seconds = std::getenv("OSTREVAN_TEST_SLOW_FLUSH_SECONDS");
  if (seconds != nullptr && is_hidden_copy(fd)) {
    mark_begun();
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
  }
  return real(fd);
}
