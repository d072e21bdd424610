#include "admin/operations/backup_restore/staged_restore.hpp"

#include <array>
#include <vector>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/interrupted_swap.hpp"
#include "storage/db/maintenance/database_maintenance.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/schema/schema_version.hpp"

namespace korvane::backup_restore {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotStandalone = "pending restore is not a standalone SQLite database";
constexpr std::string_view kNoRecoverableMain =
    "replacement failed without a recoverable main database";
constexpr std::string_view kRollbackMissing = "rollback database family is missing";
constexpr std::string_view kSystemActor = "system";

RestoreApplyError degraded(std::string text) {
  return {RestoreApplyErrorKind::Degraded, std::move(text)};
}
RestoreApplyError unrecoverable(std::string text) {
  return {RestoreApplyErrorKind::Unrecoverable, std::move(text)};
}

std::string io_text() { return std::string(message(BackupErrorKind::Io)); }

// Makes the renames of a swap durable before anything they replaced is removed.
// Best effort: the renames are already made, and a folder that refuses to sync leaves nothing
// to undo or report.
void sync_swap_folders(const fs::path& data_root) {
  (void)sync_directory(data_root / kStateDirName);
  (void)sync_directory(data_root);
}

}  // namespace

StagingLock acquire_staging_lock() {
  static std::mutex staging;
  return StagingLock(std::unique_lock<std::mutex>(staging));
}

std::expected<BackupManifest, BackupError> checkpoint_and_verify(const db::MainDatabase& database) {
  db::WalCheckpointResult checkpoint;
  {
    const auto held = database.hold_checkpoints();
    auto connection = database.writer();
    if (!connection) return std::unexpected(BackupError::persistence(connection.error()));
    auto result = db::run_wal_checkpoint_truncate(*connection);
    if (!result) return std::unexpected(BackupError::sqlite(result.error()));
    checkpoint = *result;
  }
  if (checkpoint.busy) return std::unexpected(BackupError::checkpoint_blocked());
  database.close_idle_connections();  // no open connection may outlive its sidecars
  if (auto removed = remove_sidecars_with_journal(database.path()); !removed) {
    return std::unexpected(BackupError::io(removed.error()));
  }
  return verify_database_file(database.path(), database.path().filename().native());
}

std::expected<bool, BackupError> stage_restore(const BackupContext& context,
                                                             const fs::path& source,
                                                             std::string_view actor,
                                                             const StagingLock& /*held*/) {
  if (!is_plain_file(source)) return std::unexpected(BackupError::invalid_input());
  std::error_code error;
  fs::create_directories(context.state_dir, error);
  if (error) return std::unexpected(BackupError::io(error));
  const auto staged = context.state_dir / kPendingRestoreName;
  const auto tmp = with_suffix(staged, kTmpSuffix);
  if (auto removed = remove_database_family(tmp); !removed) {
    return std::unexpected(BackupError::io(removed.error()));
  }
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(BackupError::io(error));
  if (!db::schema::verify_database_file_migrations(tmp)) {
    return std::unexpected(BackupError::invalid_input());
  }
  {
    auto candidate = db::schema::open_main_database(tmp);
    if (!candidate) return std::unexpected(BackupError::invalid_input());
    auto verified = checkpoint_and_verify(*candidate);
    if (!verified) return std::unexpected(verified.error());
  }
  if (auto safety = create_generation(context, kLabelPreRestore); !safety) {
    return std::unexpected(safety.error());
  }
  if (auto removed = remove_database_family(staged); !removed) {
    return std::unexpected(BackupError::io(removed.error()));
  }
  // The database staged now is a restore: a mark an import left beside an earlier one goes.
  remove_import_swap_mark(context.state_dir.parent_path());
  if (auto synced = sync_file(tmp); !synced) return std::unexpected(BackupError::io(synced.error()));
  fs::rename(tmp, staged, error);
  if (error) return std::unexpected(BackupError::io(error));
  if (auto synced = sync_directory(context.state_dir); !synced) {
    return std::unexpected(BackupError::io(synced.error()));
  }

  if (!record_backup_audit(context.database, actor, kActionRestoreStage, kAuditOutcomeSuccess)) {
    write_diagnostic_line(
        "KORVANE_DATABASE_RESTORE_DEGRADED error_id=restore-stage-audit-unavailable");
    return true;
  }
  if (context.recorder) {
    context.recorder->record_audit_action(actor, kActionRestoreStage, kAuditTarget);
  }
  return false;
}

SwapFileSystem real_swap_file_system() {
  return SwapFileSystem{
      [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        return error;
      },
      [](const fs::path& path) { return remove_database_family(path); },
  };
}

std::expected<bool, RestoreApplyError> move_database_family(const fs::path& source,
                                                            const fs::path& destination,
                                                            const SwapFileSystem& files) {
  const auto from = database_family(source);
  const auto to = database_family(destination);
  std::vector<std::size_t> moved;
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (!path_exists(from[k])) continue;
    const std::error_code error = files.rename(from[k], to[k]);
    if (!error) {
      moved.push_back(k);
      continue;
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      if (const std::error_code undo = files.rename(to[*it], from[*it])) {
        return std::unexpected(
            unrecoverable("move failed: " + error.message() + "; rollback failed: " + undo.message()));
      }
    }
    return std::unexpected(degraded(error.message()));
  }
  return !moved.empty();
}

std::expected<void, RestoreApplyError> restore_from_rollback(const fs::path& rollback,
                                                             const fs::path& main, bool moved,
                                                             const SwapFileSystem& files) {
  if (!moved) return std::unexpected(unrecoverable(std::string(kNoRecoverableMain)));
  auto back = move_database_family(rollback, main, files);
  if (!back) return std::unexpected(unrecoverable(back.error().text));
  if (!*back) return std::unexpected(unrecoverable(std::string(kRollbackMissing)));
  return {};
}

std::optional<std::string> import_post_swap_step(const db::MainDatabase& database) {
  if (auto checked = db::schema::check_schema_version(database); !checked) {
    return checked.error().message();
  }
  return std::nullopt;
}

std::optional<std::string> restore_post_swap_step(const db::MainDatabase& database) {
  if (auto failed = import_post_swap_step(database)) return failed;
  if (auto audited = record_backup_audit(database, kSystemActor, kActionRestoreApplied,
                                         kAuditOutcomeSuccess);
      !audited) {
    return std::string(audited.error().message());
  }
  return std::nullopt;
}

std::expected<bool, RestoreApplyError> apply_pending_restore(const fs::path& data_root,
                                                             const PostSwapStep& post_swap,
                                                             const SwapFileSystem& files) {
  const auto pending = pending_restore_path(data_root);
  if (!is_plain_file(pending)) return false;
  if (path_exists(with_suffix(pending, kWalSuffix)) ||
      path_exists(with_suffix(pending, kShmSuffix))) {
    return std::unexpected(degraded(std::string(kNotStandalone)));
  }
  if (auto verified = verify_database_file(pending, kPendingRestoreName); !verified) {
    return std::unexpected(degraded(std::string(verified.error().message())));
  }
  if (!remove_sidecars(pending)) return std::unexpected(degraded(io_text()));
  const auto main = data_root / kMainDatabaseName;
  if (!is_plain_file(main)) {
    return std::unexpected(unrecoverable(std::string(kMainDatabaseMissing) + describe_missing_main(data_root, true)));
  }
  const auto rollback = data_root / kStateDirName / kRollbackName;
  if (!files.remove_family(rollback)) return std::unexpected(degraded(io_text()));

  auto moved = move_database_family(main, rollback, files);
  if (!moved) return std::unexpected(moved.error());
  if (const std::error_code error = files.rename(pending, main)) {
    if (auto back = restore_from_rollback(rollback, main, *moved, files); !back) {
      return std::unexpected(back.error());
    }
    return std::unexpected(degraded(error.message()));
  }
  sync_swap_folders(data_root);

  std::optional<std::string> failure;
  if (auto opened = db::schema::open_main_database(main); !opened) {
    failure = opened.error().message();
  } else {
    failure = post_swap(*opened);
  }
  if (!failure) {
    if (!files.remove_family(rollback)) {
      write_diagnostic_line("KORVANE_MAIN_RESTORE_ROLLBACK_CLEANUP_DEGRADED error=" + io_text());
    }
    return true;
  }
  if (auto removed = files.remove_family(main); !removed) {
    return std::unexpected(unrecoverable(restore_failure_text(*failure, BackupError::io(removed.error()))));
  }
  if (auto back = restore_from_rollback(rollback, main, *moved, files); !back) {
    return std::unexpected(back.error());
  }
  sync_swap_folders(data_root);
  return std::unexpected(degraded(*failure));
}

std::string restore_failure_text(std::string_view replacement, const BackupError& cleanup) {
  return "replacement failed: " + std::string(replacement) + "; cleanup failed: " +
         std::string(cleanup.message());
}

RestoreStartupOutcome describe_restore_outcome(const std::expected<bool, RestoreApplyError>& result) {
  if (result) {
    if (!*result) return {};
    return {"KORVANE_MAIN_RESTORE_APPLIED restart_generation=new", false};
  }
  if (result.error().kind == RestoreApplyErrorKind::Degraded) {
    return {"KORVANE_MAIN_RESTORE_DEGRADED error=" + result.error().text, false};
  }
  return {"KORVANE_MAIN_RESTORE_UNRECOVERABLE error=" + result.error().text, true};
}

std::optional<RollbackCopyNotice> find_rollback_copy_left(const std::filesystem::path& data_root) {
  auto listed = list_database_files(data_root / kStateDirName / kRollbackName);
  if (!listed) return RollbackCopyNotice{std::string(kRollbackCopyCheckDegradedLine) + " error=" + listed.error().message(), {}};
  if (listed->empty()) return std::nullopt;
  if (!is_plain_file(data_root / kMainDatabaseName)) {
    return RollbackCopyNotice{"KORVANE_MAIN_RESTORE_UNRECOVERABLE error=" + std::string(kMainDatabaseMissing) +
                                  describe_missing_main(data_root),
                              std::nullopt, true};
  }
  operation_log::RollbackCopyLeft event;
  std::string line = std::string(kRollbackCopyLeftLine);
  std::string_view separator = " files=";
  for (const std::filesystem::path& file : *listed) {
    std::string name = (std::filesystem::path(kStateDirName) / file.filename()).generic_string();
    line += separator;
    line += name;
    separator = ",";
    event.files.push_back(std::move(name));
  }
  line += " main.sqlite is in use; the copy may hold the only copy of earlier data: keep it and move it out of the "
          "data root";
  return RollbackCopyNotice{std::move(line), std::move(event)};
}

}  // namespace korvane::backup_restore
