/*
 * Builds the production FileCalls table, in which each entry forwards its arguments to the
 * matching system call and returns that call's result. The table is made once and shared through
 * system_file_calls.
 */
#include "ostrevan/signed_downloads/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ostrevan::signed_downloads {
namespace {

int system_full_flush(int fd) {
#ifdef F_FULLFSYNC
  // F_FULLFSYNC also asks the drive to flush its own cache, which plain fsync may not do.
  return ::fcntl(fd, F_FULLFSYNC);
#else
  return ::fsync(fd);
#endif
}

FileCalls make_system_file_calls() {
  FileCalls calls;
  calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  calls.fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
  calls.read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); };
  calls.pread = [](int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
  };
  calls.write = [](int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); };
  calls.pwrite = [](int fd, const void* buffer, size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
  };
  calls.ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
  calls.full_flush = system_full_flush;
  calls.fsync = [](int fd) { return ::fsync(fd); };
  calls.close = [](int fd) { return ::close(fd); };
  calls.unlink = [](const char* path) { return ::unlink(path); };
  calls.openat = [](int dir_fd, const char* name, int flags, mode_t mode) {
    return ::openat(dir_fd, name, flags, mode);
  };
  calls.fstatat = [](int dir_fd, const char* name, struct stat* info, int flags) {
    return ::fstatat(dir_fd, name, info, flags);
  };
  calls.unlinkat = [](int dir_fd, const char* name, int flags) {
    return ::unlinkat(dir_fd, name, flags);
  };
  calls.rename_noreplace = [](int dir_fd, const char* from, const char* to) {
    // Both names are resolved in the same directory. RENAME_NOREPLACE makes the call fail with
    // EEXIST rather than replace the target.
    return ::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE);
  };
  // No link follows a symbolic link at `from` (flags 0).
  calls.linkat = [](int dir_fd, const char* from, const char* to) {
    return ::linkat(dir_fd, from, dir_fd, to, 0);
  };
  return calls;
}

}  // namespace

const FileCalls& system_file_calls() {
  // A function-local static is initialised once, even with concurrent first calls. The returned
  // reference stays valid for the rest of the program.
  static const FileCalls calls = make_system_file_calls();
  return calls;
}

}  // namespace ostrevan::signed_downloads
