/*
 * Reads the process tree below a root from `/proc` alone. `process_table` gives each pid its
 * parent and whether it is a zombie, `descendants` walks that table from the root, `tree_memory`
 * sums `smaps_rollup` figures over a pid list, and `end_tree` signals the tree and reaps it. Every
 * call to `descendants` rereads `/proc`, so `end_tree` sees processes that appear or die while it
 * works. The reaping relies on `waitpid` on this process's own children, which include orphans
 * re-parented to it.
 */
#include "process_tree.h"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace startup_bench {
namespace {

struct ProcessEntry {
  pid_t parent = 0;
  // Set for state Z or X; such processes are still walked through but are never reported as live.
  bool zombie = false;
};

// pid -> parent and state, from /proc/PID/stat. The command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
std::map<pid_t, ProcessEntry> process_table() {
  std::map<pid_t, ProcessEntry> table;
  std::error_code error;
  // The `error_code` overload yields an empty table instead of throwing when `/proc` cannot be
  // listed.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // The process may have exited between the listing and the read; it is skipped.
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For a line like `1234 (a b) c) S 1 ...` the text after the last `)` reads state `S` and
    // parent 1.
    std::istringstream fields(line.substr(close + 1));
    char state = '?';
    pid_t parent = 0;
    if (!(fields >> state >> parent)) continue;
    // `stol` cannot fail here, since the name was checked to be digits only.
    table[static_cast<pid_t>(std::stol(name))] = {parent, state == 'Z' || state == 'X'};
  }
  return table;
}

// Collects exited children without blocking; stops at 0 (children alive) or -1 (none left).
void reap_all() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool gone_within(pid_t root, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    reap_all();
    // Reaping first stops this process's own dead children from lingering as zombies.
    if (descendants(root).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::vector<pid_t> descendants(pid_t root) {
  const auto table = process_table();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, entry] : table) children.emplace(entry.parent, pid);
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      // A zombie is still descended into; it is only left out of `found`.
      pending.push_back(it->second);
      // `at` cannot throw, since every child pid came from `table` itself.
      if (!table.at(it->second).zombie) found.push_back(it->second);
    }
  }
  return found;
}

TreeMemory tree_memory(const std::vector<pid_t>& pids) {
  TreeMemory memory;
  for (pid_t pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double kib = 0;
    bool counted = false;
    // Skips the header line; a process that is gone leaves the stream failed, nothing is read and
    // `counted` stays false.
    rollup.ignore(4096, '\n');  // the address range of the rollup
    while (rollup >> key >> kib) {
      if (key == "Pss:") {
        memory.pss_mib += kib / 1024;
        counted = true;
      } else if (key == "Pss_Anon:") {
        memory.pss_anon_mib += kib / 1024;
      }
      // Drops the rest of the line, the `kB` unit, before the next key.
      rollup.ignore(64, '\n');
    }
    if (counted) ++memory.processes;
  }
  return memory;
}

void end_tree(pid_t root) {
  using namespace std::chrono_literals;
  // At most three rounds, each on a fresh list of descendants and each followed by up to 3 s of
  // waiting: SIGTERM first, then SIGKILL twice.
  for (int signal_number : {SIGTERM, SIGKILL, SIGKILL}) {
    const auto pids = descendants(root);
    if (pids.empty()) break;
    for (pid_t pid : pids) kill(pid, signal_number);
    if (gone_within(root, 3s)) break;
  }
  // Orphans re-parented here die as zombies a moment later; collect them too.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  // `waitpid` returns -1 once this process has no children left, which ends the wait early; while
  // some are still alive it polls every 2 ms for up to 1 s.
  while (std::chrono::steady_clock::now() < deadline && waitpid(-1, nullptr, WNOHANG) >= 0) {
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace startup_bench
