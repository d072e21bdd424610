#include "app/import/staged/staged_import_start.hpp"

#include <optional>
#include <string>
#include <utility>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "admin/operations/backup_restore/interrupted_swap.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/apply/import_summary_document.hpp"
#include "app/import/import_staging.hpp"
#include "app/import/import_target_checks.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/selected_source.hpp"
#include "app/import/staged/staged_database_build.hpp"
#include "app/import/staged/staged_import_request.hpp"
#include "app/import/staged/staged_request_file.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"
#include "storage/audit/audit_events.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::staged_import {
namespace {

namespace fs = std::filesystem;
namespace backups = backup_restore;
using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;
using import_preparation::StagedImportOutcome;

// {"reason":"changed","targets":[...]}
std::string dropped_import_details(const facenap_review::ImportTargets& targets) {
  json::Writer writer;
  writer.begin_object();
  writer.key("reason");
  writer.string("changed");
  writer.key("targets");
  json::Codec<facenap_review::ImportTargets>::write(writer, targets);
  writer.end_object();
  return writer.finish().value_or(R"({"reason":"changed","targets":[]})");
}

// The staged copy and its companions removed after a failed build: the build's error, or
// "staged-copy-not-removed" naming the copy when they stay.
AdminImportError removed_or_named(AdminImportError error, const fs::path& path) {
  if (backups::remove_database_family_with_journal(path)) return error;
  return AdminImportError::staged_copy_not_removed(path.string());
}

struct PreparedStart {
  import_preparation::PreparedImport prepared;
  import_apply::PreparedPasswords passwords;
  std::string backup_file;
  std::string summary;
};

// Steps up to the backup and the summary, on main.sqlite; none when the import was dropped
// because what it overwrites changed.
std::expected<std::optional<PreparedStart>, AdminImportError> prepare_at_start(
    const fs::path& data_root, const import_review::RestartRequest& request) {
  if (auto pending = facenap_import::check_pending_restore_location(data_root); !pending) {
    return std::unexpected(AdminImportError::of_import(std::move(pending.error())));
  }
  if (auto rollback = facenap_import::check_restore_rollback_copy(data_root); !rollback) {
    return std::unexpected(AdminImportError::of_import(std::move(rollback.error())));
  }
  auto database = db::schema::open_main_database(data_root / backups::kMainDatabaseName);
  if (!database) return std::unexpected(import_apply::admin_store_error(database.error()));
  // The files are sealed under the key main.sqlite keeps, so they are read only once it is open.
  auto key = security::load_or_create_application_secret(*database);
  if (!key) return std::unexpected(import_apply::admin_store_error(key.error()));
  auto files = open_staged_files(request.files, *key);
  if (!files) return std::unexpected(std::move(files.error()));
  auto selection = facenap_review::load_selected_facenap_source(*files, request.targets, request.channels);
  if (!selection) return std::unexpected(std::move(selection.error()));
  auto prepared = import_preparation::prepare_facenap_import(std::move(*selection), *database);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (import_preparation::build_preview_summary(*prepared) != request.confirmed) {
    auto recorded = audit::record_audit_event(*database, request.actor, audit::AuditAction::AdminImportFacenap,
                                              "facenap", audit::AuditOutcome::Rejected,
                                              dropped_import_details(request.targets));
    if (!recorded) return std::unexpected(import_apply::admin_store_error(recorded.error()));
    return std::nullopt;
  }
  auto passwords = open_staged_passwords(request.passwords, *key);
  if (!passwords) return std::unexpected(std::move(passwords.error()));

  const backups::BackupContext context = backups::build_backup_context(*database, data_root, nullptr);
  auto manifest = backups::create_generation(context, backups::kLabelPreImport);
  if (!manifest) {
    return std::unexpected(AdminImportError::of_import(
        FaceNapImportError::of(FaceNapImportErrorKind::Backup, std::string(manifest.error().message()))));
  }
  auto summary = import_apply::build_import_summary(*prepared, manifest->database_file);
  if (!summary) return std::unexpected(std::move(summary.error()));
  // Only the staged copy is written from here on; no connection may stay open on main.sqlite
  // when the swap moves it aside.
  database->close_idle_connections();
  return PreparedStart{std::move(*prepared), std::move(*passwords), manifest->database_file, std::move(*summary)};
}

StagedImportOutcome swap_outcome(const std::expected<bool, backups::RestoreApplyError>& swapped,
                                 const fs::path& data_root, const std::string& backup_file) {
  if (!swapped) {
    if (swapped.error().kind == backups::RestoreApplyErrorKind::Unrecoverable) {
      return AdminImportError::of_import(
          facenap_import::swap_unrecoverable_error(swapped.error().text, data_root, backup_file));
    }
    return removed_or_named(
        AdminImportError::of_import(FaceNapImportError::swap_recovered(swapped.error().text, backup_file)),
        backups::pending_restore_path(data_root));
  }
  if (!*swapped) return AdminImportError::of_import(FaceNapImportError::of(FaceNapImportErrorKind::SwapNotApplied));
  return import_preparation::StagedApplied{backup_file};
}

}  // namespace

StagedImportOutcome apply_staged_import_request(const fs::path& data_root, const backups::SwapFileSystem& files) {
  auto taken = take_staged_import_request(data_root);
  if (!taken) return std::move(taken.error());
  if (!*taken) return import_preparation::NothingStaged{};
  const import_review::RestartRequest& request = **taken;

  auto start = prepare_at_start(data_root, request);
  if (!start) return std::move(start.error());
  if (!*start) return import_preparation::StagedNotApplied{};
  const PreparedStart& ready = **start;

  const fs::path staged = data_root / backups::kStateDirName / kStagedCopyName;
  const StagingInputs inputs{
      .prepared = ready.prepared,
      .passwords = ready.passwords,
      .summary = ready.summary,
      .actor = request.actor,
      .backup = data_root / backups::kBackupsDirName / ready.backup_file,
      .staged = staged,
      .data_root = data_root,
  };
  if (auto built = stage_reviewed_import(inputs); !built) return removed_or_named(std::move(built.error()), staged);

  auto swapped = backups::apply_pending_restore(data_root, backups::import_post_swap_step, files);
  // The start reports the swap's end now: the mark goes once the swap has left its files (a
  // recovered swap's copy removed first).
  StagedImportOutcome outcome = swap_outcome(swapped, data_root, ready.backup_file);
  backups::remove_import_swap_mark(data_root);
  return outcome;
}

}  // namespace korvane::staged_import
