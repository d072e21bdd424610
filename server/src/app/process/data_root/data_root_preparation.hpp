#pragma once
// Preparing a data root for a command: the two fixed sequences of checks that end holding the
// data-root lock. prepare_data_root (init, import-facenap, serve) creates a missing root and waits
// for the lock; open_initialized_data_root (reset-admin-password) needs main.sqlite and tries the
// lock once. Blocking; the serve sequence runs it on the blocking pool.

#include <expected>
#include <filesystem>

#include "app/process/data_root/data_root_error.hpp"
#include "app/process/data_root/data_root_lock.hpp"

namespace korvane::lib {

struct PreparedDataRoot {
  // Canonical; every path inside the data root is built from it, never from the given path.
  std::filesystem::path data_root;
  DataRootLock lock;  // dropping the handle releases it
};

// Every DataRootError names the path exactly as the caller passed it.
[[nodiscard]] std::expected<PreparedDataRoot, DataRootError> prepare_data_root(
    const std::filesystem::path& given, const LockWaitClock& clock = system_lock_wait_clock());
[[nodiscard]] std::expected<PreparedDataRoot, DataRootError> open_initialized_data_root(
    const std::filesystem::path& given);

}  // namespace korvane::lib
