/*
 * Writes one line to standard error and, for fatal reports, aborts the process after that line is
 * printed.
 */
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void print_stderr_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  // Flushed here so the line is out before a following abort.
  std::fflush(stderr);
}

void fatal_report(std::string_view message) {
  print_stderr_line(message);
  std::abort();
}

}  // namespace platform
