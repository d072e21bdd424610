// How many processors this process may run on: the blocking pool's prompt workers and the
// allocator's arenas are sized by it, so that a process confined to two processors (an affinity
// mask, `taskset`, a container's cpuset) does not start a pool worker and keep two arenas for
// every processor of the machine as its sessions grow.
#pragma once

#include <cstddef>

namespace korvane::rt {

// The processors of the calling thread's affinity mask, read once per process (the process's
// first call); the machine's count where the mask cannot be read; at least 1.
std::size_t usable_processors();

}  // namespace korvane::rt
