// How many processors this process may use: the main context's io threads, the connection
// contexts, the blocking pool's prompt workers, the allocator's arenas and the database readers
// are sized by it, so that a process confined to two processors (an affinity mask, `taskset`, a
// container's cpuset or CPU quota, a small virtual machine) does not start a thread of each kind
// for every processor of the machine, threads that then wait their turn on the same two.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvane::rt {

// The smaller of the processors in the process's affinity mask and the processors its CPU quota
// pays for (cgroup_processor_limit under /sys/fs/cgroup), read once per process (the first
// call); the machine's count where the mask cannot be read; at least 1. Every pool that follows
// the processor count reads it here, never std::thread::hardware_concurrency.
std::size_t usable_processors();

// The processors a CPU quota allows the process whose /proc/<pid>/cgroup reads `membership`,
// with the cgroup hierarchies mounted under `mount` (/sys/fs/cgroup): the tightest quota of its
// cgroup and every cgroup above it, as quota / period rounded up (1.5 processors' worth of time
// is 2 processors that each run part of the time). The unified hierarchy's `cpu.max`
// ("<quota> <period>" or "max <period>") and the version 1 `cpu` controller's
// `cpu.cfs_quota_us` and `cpu.cfs_period_us` (-1 for none) are both read. A cgroup directory
// that is missing (a container that sees only its own cgroup at the mount's top) is looked for
// again at the mount's top. None when no quota applies or nothing can be read.
std::optional<std::size_t> cgroup_processor_limit(const std::filesystem::path& mount, std::string_view membership);

}  // namespace korvane::rt
