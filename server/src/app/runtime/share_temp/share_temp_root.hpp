#pragma once
// The share temp root: every running server keeps its share database in a private directory of
// its own under "<base>/korvane-server" (base "/var/tmp"), held by file locks while it runs and
// removed at shutdown. The start-up holds one (hold_share_temp_root), the share runtime owns it,
// the ordered shutdown releases it (release_share_temp_root). The stale scan is in
// stale_share_temp.hpp.
//
// Locks (flock, see os_file/file_lock.hpp): a live process holds a shared lock on the temp root,
// a shared lock on its process directory and an exclusive lock on the directory's
// "korvane.lock"; only that last lock tells a live directory from a stale one. The guard file
// "korvane-temp.lock" is locked exclusively while a process directory is created and while a
// scan inspects one, so a scan never sees a directory between its creation and its lock.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "unique_fd.hpp"

namespace korvane::runtime_bootstrap::share_temp {

inline constexpr std::string_view kTempBaseDirectory = "/var/tmp";
inline constexpr std::string_view kTempRootName = "korvane-server";
inline constexpr std::string_view kGuardFileName = "korvane-temp.lock";
inline constexpr std::string_view kDirectoryLockFileName = "korvane.lock";
inline constexpr std::string_view kShareDatabaseFileName = "shares.sqlite";

// An operating-system error with the text a line shows for it: the system's own text, or the
// reason a private-directory check gives.
struct OsError {
  std::error_code code;
  std::string text;

  static OsError from_errno(int error_number);
};

// The stage of hold_share_temp_root that failed, with the path it concerns and the error.
struct ShareTempHoldError {
  std::string_view stage;  // "create-share-temp-root" ... "lock-share-temp-directory"
  std::filesystem::path path;
  OsError error;

  // "<stage> <path>: <error>".
  std::string message() const;
};

// A held process directory. Move-only; the descriptors keep the locks for as long as it lives.
class ShareTempRoot {
 public:
  ShareTempRoot(ShareTempRoot&&) noexcept = default;
  ShareTempRoot& operator=(ShareTempRoot&&) noexcept = default;

  const std::filesystem::path& directory_path() const { return directory_path_; }
  const std::filesystem::path& database_path() const { return database_path_; }

 private:
  friend std::expected<ShareTempRoot, ShareTempHoldError> hold_share_temp_root(
      const std::filesystem::path& base);
  friend unsigned release_share_temp_root(ShareTempRoot root);
  ShareTempRoot(std::filesystem::path directory, os_file::UniqueFd root, os_file::UniqueFd directory_fd,
                os_file::UniqueFd lock);

  std::filesystem::path directory_path_;
  std::filesystem::path database_path_;
  os_file::UniqueFd root_;       // the temp root, shared lock
  os_file::UniqueFd directory_;  // the process directory, shared lock
  os_file::UniqueFd lock_;       // its "korvane.lock", exclusive lock
};

// Creates the path's ancestors (mode 0777 before the umask) and the directory itself (0700),
// taking a directory that exists already as it is, then verify_private_directory.
[[nodiscard]] std::expected<void, OsError> ensure_private_directory(const std::filesystem::path& path);

// Without following a link: a plain directory, owned by the effective uid, with no group or other
// permission bit. A failed check is EACCES with the text "<path>: <reason>".
[[nodiscard]] std::expected<void, OsError> verify_private_directory(const std::filesystem::path& path);

// Opens the directory read-only and takes a shared lock, waiting for it.
[[nodiscard]] std::expected<os_file::UniqueFd, OsError> open_directory_shared(
    const std::filesystem::path& path);

// Holds a new process directory named by a random version-4 UUID under <base>/korvane-server.
// On a failure the descriptors opened so far are closed; what was created stays (a directory
// without its lock file is one the stale scan keeps). Blocking (it waits for the guard's lock):
// run it on the blocking pool.
[[nodiscard]] std::expected<ShareTempRoot, ShareTempHoldError> hold_share_temp_root(
    const std::filesystem::path& base);

// Closes the three descriptors (releasing the locks) and removes the process directory with all
// it holds, without following links. Answers the warning count: 0 when removed or already gone,
// 1 otherwise. Blocking: run it on the blocking pool.
unsigned release_share_temp_root(ShareTempRoot root);

}  // namespace korvane::runtime_bootstrap::share_temp
