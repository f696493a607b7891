// The process tree a start-up run made, seen through /proc only: who belongs to it, what memory it
// holds, and ending it.
#pragma once

#include <sys/types.h>

#include <vector>

namespace startup_bench {

// Live descendants of `root` (not `root` itself). The probe is a child subreaper, so helpers that
// daemonise stay below it and are counted.
std::vector<pid_t> descendants(pid_t root);

struct TreeMemory {
  double pss_mib = 0;
  double pss_anon_mib = 0;
  int processes = 0;
};

// Pss summed over `pids` from their smaps_rollup; a process that is gone counts nothing.
TreeMemory tree_memory(const std::vector<pid_t>& pids);

// Ends every descendant of `root`: SIGTERM, then SIGKILL for what is left after the grace period,
// and reaps them all.
void end_tree(pid_t root);

}  // namespace startup_bench
