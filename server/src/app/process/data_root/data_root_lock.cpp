#include "app/process/data_root/data_root_lock.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include "app/process/os_text.hpp"

namespace korvane::lib {
namespace {

std::error_code lock_last_error() { return std::error_code(errno, std::system_category()); }

DataRootLockError lock_error(DataRootLockError::Kind kind, std::filesystem::path path,
                             std::error_code error = {}) {
  return DataRootLockError{kind, std::move(path), error};
}

}  // namespace

std::string DataRootLockError::message() const {
  switch (kind) {
    case Kind::CanonicalizeFailed:
      return "failed to canonicalize data root " + display_path(path) + ": " + os_error_text(error);
    case Kind::OpenFailed:
      return "failed to open lock file " + display_path(path) + ": " + os_error_text(error);
    case Kind::AlreadyLocked:
      return "data root is already locked: " + display_path(path);
    case Kind::LockFailed:
      return "failed to lock " + display_path(path) + ": " + os_error_text(error);
  }
  return {};
}

LockWaitClock system_lock_wait_clock() {
  return LockWaitClock{[] { return std::chrono::steady_clock::now(); },
                       [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool lock_wait_is_over(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > 4;
}

std::expected<DataRootLock, DataRootLockError> try_lock_data_root(const DataRootDirectory& directory) {
  const std::filesystem::path lock_path = directory.canonical / kLockFileName;
  // 0666 under the process's mask 077 gives 0600.
  UniqueFd file(::openat(directory.fd.get(), std::string(kLockFileName).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file) return std::unexpected(lock_error(DataRootLockError::Kind::OpenFailed, lock_path, lock_last_error()));
  // flock locks belong to the open file, so a second open in this same process is refused too.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::unexpected(lock_error(DataRootLockError::Kind::AlreadyLocked, directory.canonical));
    }
    return std::unexpected(lock_error(DataRootLockError::Kind::LockFailed, lock_path, lock_last_error()));
  }
  return DataRootLock{std::move(file), directory.canonical};
}

std::expected<DataRootLock, DataRootLockError> acquire_data_root_lock(
    const DataRootDirectory& directory, const LockWaitClock& clock) {
  const auto started = clock.now();
  while (true) {
    auto lock = try_lock_data_root(directory);
    if (lock || lock.error().kind != DataRootLockError::Kind::AlreadyLocked) return lock;
    if (lock_wait_is_over(clock.now() - started)) return lock;
    clock.sleep(kLockRetryInterval);
  }
}

namespace {

[[nodiscard]] std::expected<DataRootDirectory, DataRootLockError> open_for_lock(const std::filesystem::path& data_root) {
  auto canonical = canonicalize_data_root(data_root);
  if (!canonical) {
    return std::unexpected(lock_error(DataRootLockError::Kind::CanonicalizeFailed, data_root, canonical.error()));
  }
  auto fd = open_canonical_directory(*canonical);
  if (!fd) {
    return std::unexpected(lock_error(DataRootLockError::Kind::CanonicalizeFailed, data_root, fd.error()));
  }
  return DataRootDirectory{std::move(*canonical), std::move(*fd)};
}

}  // namespace

std::expected<DataRootLock, DataRootLockError> try_lock_data_root(const std::filesystem::path& data_root) {
  auto directory = open_for_lock(data_root);
  if (!directory) return std::unexpected(std::move(directory.error()));
  return try_lock_data_root(*directory);
}

std::expected<DataRootLock, DataRootLockError> acquire_data_root_lock(const std::filesystem::path& data_root) {
  auto directory = open_for_lock(data_root);
  if (!directory) return std::unexpected(std::move(directory.error()));
  return acquire_data_root_lock(*directory);
}

}  // namespace korvane::lib
