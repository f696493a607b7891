#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatal_report(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
