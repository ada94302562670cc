#pragma once
// Runs this process (and every child it starts) on `count` of the CPUs it may use, for figures
// "on two cores" on a machine with more: the first ones of its current set, so that
// `taskset -c 6,7 …` still chooses which.
#include <sched.h>

#include <string>

namespace orvane::bench {

// The CPUs now used, as "3,4"; empty when the set could not be read or changed.
inline std::string pinToCpus(int count) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::string names;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    names += (taken++ ? "," : "") + std::to_string(cpu);
  }
  return sched_setaffinity(0, sizeof chosen, &chosen) == 0 ? names : std::string();
}

}  // namespace orvane::bench
