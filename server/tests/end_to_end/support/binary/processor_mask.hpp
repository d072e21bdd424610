#pragma once
// Processor masks for tests that start the server on a few processors: the server inherits the
// mask of the thread that starts it (as taskset or a cpuset would give it).

#include <sched.h>

namespace korvane::test_helpers {

// The processors this thread may use.
inline cpu_set_t usable_processors() {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0) CPU_ZERO(&all);
  return all;
}

// The first `count` processors of `all` (fewer when it has fewer).
inline cpu_set_t first_processors(const cpu_set_t& all, int count) {
  cpu_set_t first;
  CPU_ZERO(&first);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &first);
      ++kept;
    }
  }
  return first;
}

}  // namespace korvane::test_helpers
