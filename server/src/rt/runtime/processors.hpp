// How many processors this process may run on: the main context's io threads, the blocking
// pool's prompt workers and the allocator's arenas are sized by it, so that a process confined to
// two processors (an affinity mask, `taskset`, a container's cpuset) does not start an io thread
// and a pool worker and keep two arenas for every processor of the machine.
#pragma once

#include <cstddef>

namespace korvane::rt {

// The processors of the calling thread's affinity mask, read once per process (the process's
// first call); the machine's count where the mask cannot be read; at least 1.
std::size_t usable_processors();

}  // namespace korvane::rt
