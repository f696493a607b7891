#include "core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/opener_gate.h"
#include "platform/threads.h"

extern char** environ;

namespace platform {
namespace {

// The attribute and file-action objects of one spawn, destroyed whatever way it ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int null_streams() {
    for (int fd : {0, 1, 2}) {
      const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
      if (int rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
          rc != 0) {
        return rc;
      }
    }
    return 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

Result<void> spawn_detached(const std::vector<std::string>& argv,
                            const std::shared_ptr<OpenerGate>& gate) {
  if (argv.empty() || argv.front().empty()) {
    return make_error(ErrorKind::invalid_input, "no command to start");
  }
  const std::optional<OpenerGate::Launch> launch = gate->try_start(OpenerGate::Clock::now());
  if (!launch) return make_error(ErrorKind::not_ready, "the system opener is busy");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.null_streams(); rc != 0) {
    gate->finished(*launch);
    return make_error(ErrorKind::io,
                      std::string("cannot prepare ") + argv.front() + ": " + std::strerror(rc));
  }
  pid_t child = 0;
  if (int rc =
          posix_spawnp(&child, args[0], setup.actions(), setup.attributes(), args.data(), environ);
      rc != 0) {
    gate->finished(*launch);
    return make_error(ErrorKind::io, "cannot start " + argv.front() + ": " + std::strerror(rc));
  }
  // Openers may live as long as the browser they start; the wait happens off the main thread.
  // The reaper holds the gate, which it may outlive at exit.
  auto reaped = spawn_named_thread("opener-reap", [child, gate, launch = *launch] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    gate->finished(launch);
  });
  // The command is running either way; without the reaper it stays a zombie until we exit, and
  // nothing is left to say when it ended.
  if (!reaped) gate->finished(*launch);
  return success();
}

class SystemProcess final : public ProcessStarts {
 public:
  Result<void> check_thread_start(std::string_view /*name*/) override { return success(); }
  Result<void> launch_detached(const std::vector<std::string>& argv) override {
    return spawn_detached(argv, gate_);
  }

 private:
  std::shared_ptr<OpenerGate> gate_ = std::make_shared<OpenerGate>();
};

struct Seam {
  std::mutex mutex;
  SystemProcess system;
  std::vector<ProcessStarts*> replacements;
};

// Never destroyed: a detached thread (a watchdog, a dialog's wait) may still start work, or let
// go of the last application handle and with it the backend, while the process exits and its
// static objects are being destroyed.
union ImmortalSeam {
  ImmortalSeam() : seam() {}
  ~ImmortalSeam() {}  // NOLINT(modernize-use-equals-default): a defaulted one is deleted
  Seam seam;
};

Seam& seam() {
  static ImmortalSeam instance;
  return instance.seam;
}

}  // namespace

ProcessStarts& process_starts() {
  std::lock_guard lock(seam().mutex);
  if (seam().replacements.empty()) return seam().system;
  return *seam().replacements.back();
}

ScopedProcessStarts::ScopedProcessStarts(ProcessStarts& replacement) : replacement_(replacement) {
  std::lock_guard lock(seam().mutex);
  seam().replacements.push_back(&replacement_);
}

ScopedProcessStarts::~ScopedProcessStarts() {
  std::lock_guard lock(seam().mutex);
  std::erase(seam().replacements, &replacement_);
}

}  // namespace platform
