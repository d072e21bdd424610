#pragma once
// Staged restore: checking a candidate database and staging it as state/pending-restore.sqlite
// while the server runs, and swapping it in, with rollback, when serve starts next. Staging is
// blocking work for the blocking pool; the swap runs at start-up before main.sqlite is opened.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/backup_error.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::backup_restore {

// Held from the start of an upload or a staging to its end. Two stagings (or uploads) share the
// tmp, staged and upload paths, so without it one could stage a file the other never verified.
class StagingLock {
 public:
  StagingLock(StagingLock&&) noexcept = default;

 private:
  friend StagingLock acquire_staging_lock();
  explicit StagingLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// Blocks until no other staging or upload of this process runs.
StagingLock acquire_staging_lock();

// Checks, migrates and verifies a copy of `source`, takes a "pre-restore" generation and stages
// the copy. The result is the audit warning: true when the staging's audit row failed.
[[nodiscard]] std::expected<bool, BackupError> stage_restore(const BackupContext& context,
                                                             const std::filesystem::path& source,
                                                             std::string_view actor,
                                                             const StagingLock& lock);

// Folds the file's WAL into it, strips its sidecars and verifies it as a standalone file.
[[nodiscard]] std::expected<BackupManifest, BackupError> checkpoint_and_verify(
    const db::MainDatabase& database);

enum class RestoreApplyErrorKind { Degraded, Unrecoverable };

// The start of the swap's refusal when main.sqlite is not there.
inline constexpr std::string_view kMainDatabaseMissing = "current main database is missing";

struct RestoreApplyError {
  RestoreApplyErrorKind kind = RestoreApplyErrorKind::Degraded;
  std::string text;
  friend bool operator==(const RestoreApplyError&, const RestoreApplyError&) = default;
};

// Seams for the swap's file moves, so that tests can make one fail.
struct SwapFileSystem {
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>
      rename;
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&)> remove_family;
};
SwapFileSystem real_swap_file_system();

// Renames every present member of `source`'s family onto `destination`'s; on a failure the
// moves already made are undone. Result: whether anything was moved.
[[nodiscard]] std::expected<bool, RestoreApplyError> move_database_family(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const SwapFileSystem& files = real_swap_file_system());

[[nodiscard]] std::expected<void, RestoreApplyError> restore_from_rollback(
    const std::filesystem::path& rollback, const std::filesystem::path& main, bool moved,
    const SwapFileSystem& files = real_swap_file_system());

// What runs on the swapped-in database before the old one is removed; an error text undoes it.
using PostSwapStep = std::function<std::optional<std::string>(const db::MainDatabase&)>;
// The restore's step: the schema check and the "database.restore.applied" audit row.
std::optional<std::string> restore_post_swap_step(const db::MainDatabase& database);
// The FaceNap import's step: the schema check only.
std::optional<std::string> import_post_swap_step(const db::MainDatabase& database);

// The outcome text of a swap whose new database failed and could not be removed again:
// "replacement failed: {replacement}; cleanup failed: {the clean-up error's text}".
std::string restore_failure_text(std::string_view replacement, const BackupError& cleanup);

// Applies a staged restore, if there is one. Result: whether one was applied.
[[nodiscard]] std::expected<bool, RestoreApplyError> apply_pending_restore(
    const std::filesystem::path& data_root, const PostSwapStep& post_swap = restore_post_swap_step,
    const SwapFileSystem& files = real_swap_file_system());

// The start-up's reaction: the diagnostic line to write (empty for none) and whether the
// process must end with exit code 1.
struct RestoreStartupOutcome {
  std::string line;
  bool exit_with_failure = false;
};
RestoreStartupOutcome describe_restore_outcome(const std::expected<bool, RestoreApplyError>& result);

// A rollback copy that a swap (a staged restore or the FaceNap import's) stopped part way left in
// state/ beside a whole main.sqlite: found when serve starts, after the staged swaps and before
// main.sqlite opens, so that the operator hears of it then rather than from the next import's
// refusal. Blocking (it lists the state folder).
inline constexpr std::string_view kRollbackCopyLeftLine = "KORVANE_MAIN_RESTORE_ROLLBACK_LEFT";
inline constexpr std::string_view kRollbackCopyCheckDegradedLine = "KORVANE_MAIN_RESTORE_ROLLBACK_CHECK_DEGRADED";

// The standard-error line and, when a copy is there, the operation event the start records.
struct RollbackCopyNotice {
  std::string line;
  std::optional<operation_log::RollbackCopyLeft> event;
  // main.sqlite is not there: the start ends with exit code 1 rather than make an empty one.
  bool stop = false;
};

// Nothing when no member of the state/main-before-restore.sqlite family is there. Else
// "<left line> files=state/main-before-restore.sqlite[,...] main.sqlite is in use; the copy may
// hold the only copy of earlier data: keep it and move it out of the data root" with the event;
// without a main.sqlite, "KORVANE_MAIN_RESTORE_UNRECOVERABLE error=current main database is
// missing" and the move that puts the copy back, and the start stops; "<degraded line>
// error=<text>" alone when the folder cannot be listed.
[[nodiscard]] std::optional<RollbackCopyNotice> find_rollback_copy_left(const std::filesystem::path& data_root);

}  // namespace korvane::backup_restore
