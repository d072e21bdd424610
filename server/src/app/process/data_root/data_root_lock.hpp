#pragma once
// The data-root lock: an exclusive flock on ".korvane.lock" inside the data root, which keeps a
// serving server, init, import-facenap and reset-admin-password off one data root at the same
// time. Taken once or with a bounded wait; held while the DataRootLock lives.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/process/data_root/data_root_directory.hpp"
#include "unique_fd.hpp"

namespace korvane::lib {

using os_file::UniqueFd;

inline constexpr std::string_view kLockFileName = ".korvane.lock";

struct DataRootLock {
  UniqueFd file;                    // the lock lasts as long as this stays open
  std::filesystem::path data_root;  // canonical
};

struct DataRootLockError {
  enum class Kind { CanonicalizeFailed, OpenFailed, AlreadyLocked, LockFailed };
  Kind kind;
  // CanonicalizeFailed: the path as passed in; OpenFailed and LockFailed: the lock file;
  // AlreadyLocked: the canonical data root.
  std::filesystem::path path;
  std::error_code error;  // none for AlreadyLocked

  // "data root is already locked: /srv/korvane" and the like.
  std::string message() const;
};

// The clock and sleep of the lock wait, replaceable so that the wait can be tested without
// sleeping.
struct LockWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
LockWaitClock system_lock_wait_clock();

inline constexpr std::chrono::milliseconds kLockRetryInterval{250};

// True once the wait has lasted more than 4 whole seconds, so it ends at the first check at or
// after 5 seconds.
bool lock_wait_is_over(std::chrono::steady_clock::duration elapsed);

// One attempt, never waits: canonicalises the path, opens the directory there and locks.
[[nodiscard]] std::expected<DataRootLock, DataRootLockError> try_lock_data_root(
    const std::filesystem::path& data_root);
// Retries while someone else holds the lock, every 250 ms, until lock_wait_is_over.
[[nodiscard]] std::expected<DataRootLock, DataRootLockError> acquire_data_root_lock(
    const std::filesystem::path& data_root);

// The same on a directory already opened by its canonical path: the lock file is created inside
// that very directory, whatever the path names by now.
[[nodiscard]] std::expected<DataRootLock, DataRootLockError> try_lock_data_root(
    const DataRootDirectory& directory);
[[nodiscard]] std::expected<DataRootLock, DataRootLockError> acquire_data_root_lock(
    const DataRootDirectory& directory, const LockWaitClock& clock = system_lock_wait_clock());

}  // namespace korvane::lib
