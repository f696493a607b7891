// startup_probe: one start of a program, seen from outside. It starts COMMAND, then reports the
// milliseconds from the fork to the MapNotify of the first top-level window whose name matches
// NAME, to the first on-screen pixel of COLOUR inside that window, and the Pss of the whole
// process tree SETTLE ms after that paint; then it ends the tree. Output: one line of key=value.
//
//   startup_probe --name REGEX --colour RRGGBB [--settle-ms 2000] [--timeout-ms 30000] --
//   COMMAND...
//
// Exit status: 0 painted; 1 no paint before the time-out or the program ended; 2 usage or display
// error; 3 a window of that name existed before the start.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.h"
#include "screen_watch.h"

namespace startup_bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string name;
  Rgb colour;
  int settle_ms = 2000;
  int timeout_ms = 30000;
  std::vector<char*> command;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "startup_probe: %s\nusage: startup_probe --name REGEX --colour RRGGBB "
               "[--settle-ms MS] [--timeout-ms MS] -- COMMAND [ARGS...]\n",
               why.c_str());
  std::exit(2);
}

std::optional<Rgb> parse_colour(std::string text) {
  if (!text.empty() && text.front() == '#') text.erase(0, 1);
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text, nullptr, 16);
  return Rgb{static_cast<unsigned>((value >> 16) & 0xff),
             static_cast<unsigned>((value >> 8) & 0xff), static_cast<unsigned>(value & 0xff)};
}

Options parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  const auto value = [&](const std::string& flag) -> std::string {
    if (i + 1 >= argc) usage(flag + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--") {
      ++i;
      break;
    }
    if (flag == "--name") {
      options.name = value(flag);
    } else if (flag == "--colour") {
      auto colour = parse_colour(value(flag));
      if (!colour) usage("--colour wants RRGGBB");
      options.colour = *colour;
    } else if (flag == "--settle-ms") {
      options.settle_ms = std::stoi(value(flag));
    } else if (flag == "--timeout-ms") {
      options.timeout_ms = std::stoi(value(flag));
    } else {
      usage("unknown option " + flag);
    }
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  if (options.command.empty()) usage("no command");
  if (options.name.empty()) usage("--name is required");
  options.command.push_back(nullptr);
  return options;
}

// The program's own output goes to the log named by STARTUP_PROBE_LOG, or nowhere.
pid_t start(const Options& options) {
  const char* log = std::getenv("STARTUP_PROBE_LOG");
  const int output = open(log != nullptr ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  const pid_t child = fork();
  if (child == 0) {
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    execvp(options.command[0], options.command.data());
    std::perror("startup_probe: exec");
    _exit(127);
  }
  if (output >= 0) close(output);
  return child;
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timings {
  double mapped_ms = -1;
  double painted_ms = -1;
  std::string failure;
};

// Wakes on X events, and every 10 ms in case drawing is not reported.
Timings watch_start(ScreenWatch& screen, const Options& options, pid_t child,
                    Clock::time_point started) {
  Timings timings;
  bool drawn = true;
  while (true) {
    drawn = screen.drain_events() || drawn;
    const double now = milliseconds_since(started);
    if (auto window = screen.mapped_window()) {
      if (timings.mapped_ms < 0) timings.mapped_ms = now;
      if (drawn && screen.shows_colour(*window, options.colour)) {
        timings.painted_ms = now;
        return timings;
      }
      drawn = false;
    }
    if (now > options.timeout_ms) {
      timings.failure = "timeout";
      return timings;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) {
      timings.failure = "exited";
      return timings;
    }
    screen.wait(10);
  }
}

int probe(const Options& options) {
  auto screen = ScreenWatch::open(options.name);
  if (!screen) {
    std::fprintf(stderr, "startup_probe: cannot open the display with DAMAGE\n");
    return 2;
  }
  if (screen->named_window_exists()) {
    std::fprintf(stderr, "startup_probe: a window named like '%s' exists already\n",
                 options.name.c_str());
    return 3;
  }
  // Helpers that daemonise are re-parented here, so the tree stays whole.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const Clock::time_point started = Clock::now();
  const pid_t child = start(options);
  const Timings timings = watch_start(*screen, options, child, started);
  TreeMemory memory;
  if (timings.failure.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.settle_ms));
    memory = tree_memory(descendants(getpid()));
  }
  end_tree(getpid());
  std::printf("ok=%d reason=%s map_ms=%.1f paint_ms=%.1f pss_mib=%.1f pss_anon_mib=%.1f procs=%d\n",
              timings.failure.empty() ? 1 : 0,
              timings.failure.empty() ? "painted" : timings.failure.c_str(), timings.mapped_ms,
              timings.painted_ms, memory.pss_mib, memory.pss_anon_mib, memory.processes);
  return timings.failure.empty() ? 0 : 1;
}

}  // namespace
}  // namespace startup_bench

int main(int argc, char** argv) {
  return startup_bench::probe(startup_bench::parse_options(argc, argv));
}
