#include "app/process/data_root/data_root_preparation.hpp"

#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "app/process/data_root/data_root_layout.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kAbsoluteRecovery =
    "provide an absolute data root path (--data-root for serve and reset-admin-password, --data-dir "
    "for init)";
constexpr std::string_view kNotInitializedRecovery = "specify a data root that contains main.sqlite (created by init or serve)";
constexpr std::string_view kWaitLockRecovery = "close the other Korvane process or correct data-root permissions";
constexpr std::string_view kTryLockRecovery = "stop the Korvane server that uses this data root first";

[[nodiscard]] std::expected<void, DataRootError> require_absolute(const std::filesystem::path& given) {
  if (given.native().starts_with('/')) return {};
  return std::unexpected(DataRootError{given, std::string(kStageValidateDataRoot),
                                       std::string(kAbsoluteRecovery), "data root must be absolute"});
}

[[nodiscard]] std::expected<void, DataRootError> create_data_root(const std::filesystem::path& given) {
  if (::mkdir(given.c_str(), 0700) == 0) return {};
  const std::error_code error(errno, std::system_category());
  struct stat status {};
  if (error.value() == EEXIST && ::stat(given.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
  return std::unexpected(io_data_root_error(kStageCreateDataRoot, given, error));
}

// The one resolution of the given path: the checks and the lock that follow all work on the
// directory opened here.
[[nodiscard]] std::expected<DataRootDirectory, DataRootError> open_checked_directory(const std::filesystem::path& given) {
  auto canonical = canonicalize_data_root(given);
  if (!canonical) return std::unexpected(io_data_root_error(kStageValidateOwner, given, canonical.error()));
  auto fd = open_canonical_directory(*canonical);
  if (!fd) return std::unexpected(io_data_root_error(kStageValidateOwner, given, fd.error()));
  DataRootDirectory directory{std::move(*canonical), std::move(*fd)};
  if (auto valid = validate_data_root_permissions(directory, given); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return directory;
}

DataRootError lock_failure(const std::filesystem::path& given, std::string_view recovery,
                           const DataRootLockError& error) {
  return DataRootError{given, std::string(kStageAcquireLock), std::string(recovery), error.message()};
}

[[nodiscard]] std::expected<PreparedDataRoot, DataRootError> finish_preparation(DataRootLock lock) {
  // A failed layout drops the lock on the way out.
  auto root = ensure_data_root_layout(lock.data_root);
  if (!root) return std::unexpected(std::move(root.error()));
  std::filesystem::path data_root = std::move(*root);
  return PreparedDataRoot{std::move(data_root), std::move(lock)};
}

}  // namespace

std::expected<PreparedDataRoot, DataRootError> prepare_data_root(const std::filesystem::path& given,
                                                                 const LockWaitClock& clock) {
  if (auto absolute = require_absolute(given); !absolute) return std::unexpected(std::move(absolute.error()));
  if (auto created = create_data_root(given); !created) return std::unexpected(std::move(created.error()));
  auto directory = open_checked_directory(given);
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto lock = acquire_data_root_lock(*directory, clock);
  if (!lock) return std::unexpected(lock_failure(given, kWaitLockRecovery, lock.error()));
  return finish_preparation(std::move(*lock));
}

std::expected<PreparedDataRoot, DataRootError> open_initialized_data_root(const std::filesystem::path& given) {
  if (auto absolute = require_absolute(given); !absolute) return std::unexpected(std::move(absolute.error()));
  if (!data_root_has_main_database(given)) {
    return std::unexpected(DataRootError{given, std::string(kStageValidateDataRoot),
                                         std::string(kNotInitializedRecovery), "data root is not initialized"});
  }
  auto directory = open_checked_directory(given);
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto lock = try_lock_data_root(*directory);
  if (!lock) return std::unexpected(lock_failure(given, kTryLockRecovery, lock.error()));
  return finish_preparation(std::move(*lock));
}

}  // namespace korvane::lib
