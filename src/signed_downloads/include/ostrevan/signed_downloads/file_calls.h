// The file calls of validation, copy, the copy's record and the sweeps, as one seam: production
// passes the system's, tests wrap them to inject short writes, ENOSPC, read errors, a refused
// link, a file system without no-replace renames or a file that changes under the copy.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

namespace ostrevan::signed_downloads {

// Each call returns what the system call returns and leaves errno as it does.
struct FileCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(int fd, struct stat* info)> fstat;
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
  std::function<ssize_t(int fd, void* buffer, size_t size, off_t offset)> pread;
  std::function<ssize_t(int fd, const void* buffer, size_t size)> write;
  std::function<ssize_t(int fd, const void* buffer, size_t size, off_t offset)> pwrite;
  std::function<int(int fd, off_t length)> ftruncate;
  // F_FULLFSYNC where the platform has it (the drive's own cache too), fsync elsewhere.
  std::function<int(int fd)> full_flush;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* path)> unlink;
  std::function<int(int dir_fd, const char* name, int flags, mode_t mode)> openat;
  std::function<int(int dir_fd, const char* name, struct stat* info, int flags)> fstatat;
  std::function<int(int dir_fd, const char* name, int flags)> unlinkat;
  // renameat2 with RENAME_NOREPLACE: fails with EEXIST rather than replace what is at `to`.
  std::function<int(int dir_fd, const char* from, const char* to)> rename_noreplace;
  std::function<int(int dir_fd, const char* from, const char* to)> linkat;
};

const FileCalls& system_file_calls();

}  // namespace ostrevan::signed_downloads
