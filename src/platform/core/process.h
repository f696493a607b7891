// Starting threads and commands. These belong to the process rather than to an application (the
// configuration is built on its own thread before any application exists), so they go through one
// process-wide seam: the real system by default, the in-memory backend's record while a test's
// `memory::MemoryBackend` is alive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

class ProcessStarts {
 public:
  virtual ~ProcessStarts() = default;
  // Asked before each thread starts; an error refuses the start.
  virtual Result<void> check_thread_start(std::string_view name) = 0;
  // Starts an opener command detached (see `run_launcher`).
  virtual Result<void> launch_detached(const std::vector<std::string>& argv) = 0;
};

ProcessStarts& process_starts();

// Puts `replacement` in the seam until the scope ends. Scopes may end in any order: the seam
// is the latest replacement still alive, or the real system when there is none.
class ScopedProcessStarts {
 public:
  explicit ScopedProcessStarts(ProcessStarts& replacement);
  ~ScopedProcessStarts();
  ScopedProcessStarts(const ScopedProcessStarts&) = delete;
  ScopedProcessStarts& operator=(const ScopedProcessStarts&) = delete;

 private:
  ProcessStarts& replacement_;
};

}  // namespace platform
