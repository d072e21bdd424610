#include "app/runtime/share_temp/share_temp_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/os_error/os_error_text.hpp"
#include "file_lock.hpp"
#include "hex_text.hpp"

namespace korvane::runtime_bootstrap::share_temp {
namespace {

using os_file::UniqueFd;

constexpr mode_t kPrivateDirectoryMode = 0700;

OsError refused(const std::filesystem::path& path, std::string_view reason) {
  return OsError{std::make_error_code(std::errc::permission_denied),
                 path.string() + ": " + std::string(reason)};
}

std::unexpected<ShareTempHoldError> hold_failed(std::string_view stage, std::filesystem::path path,
                                                OsError error) {
  return std::unexpected(ShareTempHoldError{stage, std::move(path), std::move(error)});
}

std::unexpected<ShareTempHoldError> hold_failed_errno(std::string_view stage, std::filesystem::path path) {
  return hold_failed(stage, std::move(path), OsError::from_errno(errno));
}

// A random version-4 UUID in its canonical lower-case hyphenated form.
std::expected<std::string, OsError> random_uuid_text() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(OsError{std::make_error_code(std::errc::io_error), "random source failed"});
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return encoding::format_hyphenated_uuid(bytes);
}

}  // namespace

OsError OsError::from_errno(int error_number) {
  return OsError{std::error_code(error_number, std::generic_category()),
                 os_error::os_error_text(error_number)};
}

std::string ShareTempHoldError::message() const {
  return std::string(stage) + " " + path.string() + ": " + error.text;
}

ShareTempRoot::ShareTempRoot(std::filesystem::path directory, UniqueFd root, UniqueFd directory_fd,
                             UniqueFd lock)
    : directory_path_(std::move(directory)),
      database_path_(directory_path_ / kShareDatabaseFileName),
      root_(std::move(root)),
      directory_(std::move(directory_fd)),
      lock_(std::move(lock)) {}

std::expected<void, OsError> ensure_private_directory(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(OsError{error, os_error::os_error_text(error)});
  }
  // Whatever exists under the name already is judged by the check below.
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
    return std::unexpected(OsError::from_errno(errno));
  }
  return verify_private_directory(path);
}

std::expected<void, OsError> verify_private_directory(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(OsError::from_errno(errno));
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected(refused(path, "not a plain directory (a link or a file); remove it"));
  }
  const uid_t effective = ::geteuid();
  if (status.st_uid != effective) {
    return std::unexpected(refused(
        path, fmt::format("owned by uid {}, not by the effective uid {}; remove it or run as its owner",
                          status.st_uid, effective)));
  }
  if ((status.st_mode & 077) != 0) {
    return std::unexpected(refused(
        path, fmt::format("accessible by group or others (mode {:o}; remove it so that it is created "
                          "again with mode {:o})",
                          status.st_mode & 0777, kPrivateDirectoryMode)));
  }
  return {};
}

std::expected<UniqueFd, OsError> open_directory_shared(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(OsError::from_errno(errno));
  if (os_file::flock_retrying(fd.get(), LOCK_SH) != 0) return std::unexpected(OsError::from_errno(errno));
  return fd;
}

std::expected<ShareTempRoot, ShareTempHoldError> hold_share_temp_root(const std::filesystem::path& base) {
  const std::filesystem::path root = base / kTempRootName;
  if (auto made = ensure_private_directory(root); !made) {
    return hold_failed("create-share-temp-root", root, std::move(made.error()));
  }
  auto root_fd = open_directory_shared(root);
  if (!root_fd) return hold_failed("hold-share-temp-root", root, std::move(root_fd.error()));

  const std::filesystem::path guard_path = root / kGuardFileName;
  UniqueFd guard(::open(guard_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!guard) return hold_failed_errno("open-share-temp-guard", guard_path);
  if (os_file::flock_retrying(guard.get(), LOCK_EX) != 0) {
    return hold_failed_errno("lock-share-temp-guard", guard_path);
  }

  auto name = random_uuid_text();
  if (!name) return hold_failed("create-share-temp-directory", root, std::move(name.error()));
  const std::filesystem::path directory = root / *name;
  if (::mkdir(directory.c_str(), 0777) != 0) return hold_failed_errno("create-share-temp-directory", directory);
  auto directory_fd = open_directory_shared(directory);
  if (!directory_fd) return hold_failed("hold-share-temp-directory", directory, std::move(directory_fd.error()));

  const std::filesystem::path lock_path = directory / kDirectoryLockFileName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!lock) return hold_failed_errno("create-share-temp-lock", lock_path);
  // A lock held elsewhere fails here too: nobody else may own a directory this process made.
  if (os_file::flock_retrying(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return hold_failed_errno("lock-share-temp-directory", lock_path);
  }

  // The directory is live from here on, so the guard may go; an unlock error changes nothing,
  // since closing the descriptor releases it anyway.
  (void)os_file::flock_retrying(guard.get(), LOCK_UN);
  guard.reset();
  return ShareTempRoot(directory, std::move(*root_fd), std::move(*directory_fd), std::move(lock));
}

unsigned release_share_temp_root(ShareTempRoot root) {
  const std::filesystem::path directory = root.directory_path_;
  root.lock_.reset();
  root.directory_.reset();
  root.root_.reset();
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  return error && error != std::errc::no_such_file_or_directory ? 1U : 0U;
}

}  // namespace korvane::runtime_bootstrap::share_temp
