#pragma once
// The file layout of backups and restores under the data root, database families (a file with
// its -wal and -shm files, moved and removed together) and the durable-write helpers every
// backup and restore step uses. Blocking file work for the blocking pool.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::backup_restore {

namespace fs = std::filesystem;

inline constexpr std::string_view kMainDatabaseName = "main.sqlite";
inline constexpr std::string_view kBackupsDirName = "backups";
inline constexpr std::string_view kStateDirName = "state";
inline constexpr std::string_view kPendingRestoreName = "pending-restore.sqlite";
inline constexpr std::string_view kRollbackName = "main-before-restore.sqlite";
inline constexpr std::string_view kUploadName = "restore-upload.sqlite";
inline constexpr std::string_view kTmpSuffix = ".tmp";
inline constexpr std::string_view kWalSuffix = "-wal";
inline constexpr std::string_view kShmSuffix = "-shm";
inline constexpr std::string_view kJournalSuffix = "-journal";

// `path` with `suffix` appended to its raw bytes.
fs::path with_suffix(const fs::path& path, std::string_view suffix);

// P, P-wal, P-shm in this order.
std::array<fs::path, 3> database_family(const fs::path& path);

// Remove in order; a missing file is fine, the first other error stops and is returned.
[[nodiscard]] std::expected<void, std::error_code> remove_database_family(const fs::path& path);
[[nodiscard]] std::expected<void, std::error_code> remove_database_family_with_journal(
    const fs::path& path);
[[nodiscard]] std::expected<void, std::error_code> remove_sidecars(const fs::path& path);
[[nodiscard]] std::expected<void, std::error_code> remove_sidecars_with_journal(
    const fs::path& path);
// The members of P, P-wal, P-shm and P-journal that are there (anything counts, a dangling
// symbolic link too), in that order. An error other than "not found" ends the listing.
[[nodiscard]] std::expected<std::vector<fs::path>, std::error_code> list_database_files(
    const fs::path& path);
// Removes the three family members and ignores every error (cleanup after a failure).
void discard_database_family(const fs::path& path);

fs::path generation_manifest_path(const fs::path& backups_dir, std::string_view file_name);
fs::path pending_restore_path(const fs::path& data_root);

// Flushes a file's or a directory's contents to stable storage.
[[nodiscard]] std::expected<void, std::error_code> sync_file(const fs::path& path);
[[nodiscard]] std::expected<void, std::error_code> sync_directory(const fs::path& dir);

// The steps of an atomic write, so that tests can watch their order and make one fail.
struct AtomicWriteSteps {
  // Opens `tmp` for writing, created or truncated, with the permission bits given (before the
  // process mask); with `exact`, the file has exactly these bits afterwards, also when a stale
  // `tmp` with others was there.
  std::function<std::expected<int, std::error_code>(const fs::path& tmp, unsigned mode, bool exact)> create;
  std::function<std::error_code(int descriptor, std::string_view bytes)> write_all;
  // fsync, again while a signal interrupts it.
  std::function<std::error_code(int descriptor)> flush;
  std::function<std::error_code(int descriptor)> close;
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  std::function<std::expected<void, std::error_code>(const fs::path& dir)> sync_directory;
};
AtomicWriteSteps real_atomic_write_steps();

// Writes `bytes` to `tmp`, syncs it, renames it onto `target` and syncs the folder, so that
// `target` is either the old file or the whole new one after a crash. `tmp` is removed on a
// failure.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(const fs::path& target,
                                                                         const fs::path& tmp,
                                                                         std::string_view bytes);
// The same for a file that only its owner may read or write (mode 0600 whatever the process
// mask or a stale `tmp` had).
[[nodiscard]] std::expected<void, std::error_code> write_owner_only_file_atomically(
    const fs::path& target, const fs::path& tmp, std::string_view bytes,
    const AtomicWriteSteps& steps = real_atomic_write_steps());

// True when the path names a regular file (symbolic links followed).
bool is_plain_file(const fs::path& path);
// True when anything is at the path (its metadata can be read).
bool path_exists(const fs::path& path);

}  // namespace korvane::backup_restore
