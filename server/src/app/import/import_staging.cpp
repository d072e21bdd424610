#include "app/import/import_staging.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "admin/operations/backup_restore/interrupted_swap.hpp"
#include "app/import/import_settings_apply.hpp"
#include "app/import/import_summary.hpp"
#include "app/import/import_target_checks.hpp"
#include "storage/accounts/account_import.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

namespace fs = std::filesystem;
namespace backups = backup_restore;
using facenap::FaceNapImportError;
using Kind = facenap::FaceNapImportErrorKind;

FaceNapImportError staging_failure(const backups::BackupError& error) {
  return FaceNapImportError::of(Kind::Staging, std::string(error.message()));
}
FaceNapImportError staging_io(const std::error_code& error) { return staging_failure(backups::BackupError::io(error)); }

// Line numbers looked up once per user: sorted once, so that an installation at the file limit
// is not a scan of one list per line.
class LineSet {
 public:
  explicit LineSet(std::vector<std::uint64_t> lines) : lines_(std::move(lines)) {
    std::sort(lines_.begin(), lines_.end());
  }
  bool contains(std::uint64_t line) const { return std::binary_search(lines_.begin(), lines_.end(), line); }

 private:
  std::vector<std::uint64_t> lines_;
};

}  // namespace

std::uint32_t stored_ipv4(const facenap::Ipv4Octets& octets) {
  return static_cast<std::uint32_t>(octets[0]) | static_cast<std::uint32_t>(octets[1]) << 8 |
         static_cast<std::uint32_t>(octets[2]) << 16 | static_cast<std::uint32_t>(octets[3]) << 24;
}

std::vector<bans::ImportedBan> imported_ban_rows(const facenap::FaceNapBansFile& file) {
  std::vector<bans::ImportedBan> rows;
  rows.reserve(file.bans.size());
  for (const facenap::FaceNapBanRecord& ban : file.bans) {
    rows.push_back(bans::ImportedBan{
        .admin = ban.admin,
        .using_value = ban.using_value,
        .reason = ban.reason,
        .username = ban.name,
        .ip_address = ban.address,
        .banned_at = ban.banned_at,
        .expires_at = ban.expires_at,
        .last_attempt = ban.last_attempt,
        .tries = ban.tries,
    });
  }
  return rows;
}

FaceNapImportError remove_staged_copy_or_wrap(FaceNapImportError error, const fs::path& path) {
  auto removed = backups::remove_database_family_with_journal(path);
  if (removed) return error;
  auto left = backups::list_database_files(path);
  std::vector<fs::path> paths = left ? std::move(*left) : std::vector<fs::path>{};
  if (paths.empty()) paths.push_back(path);
  return FaceNapImportError::staging_not_removed(std::string(backups::BackupError::io(removed.error()).message()),
                                                 std::move(paths), std::move(error));
}

FaceNapImportError swap_unrecoverable_error(std::string text, const fs::path& data_root, std::string backup_name) {
  const auto present = [](const fs::path& path) -> std::optional<fs::path> {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) return path;
    if (!error && fs::exists(status)) return path;
    return std::nullopt;
  };
  return FaceNapImportError::swap_unrecoverable(std::move(text), std::move(backup_name),
                                                present(data_root / backups::kStateDirName / backups::kRollbackName),
                                                present(backups::pending_restore_path(data_root)));
}

std::expected<std::pair<std::uint64_t, std::vector<std::uint64_t>>, FaceNapImportError> import_users_and_summary(
    const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& staged,
    std::string_view backup_name, std::uint64_t imported_ban_count) {
  std::vector<accounts::FacenapAccount> rows;
  std::vector<std::uint64_t> unusable;
  rows.reserve(source.users.size());
  const LineSet reserved(plan.reserved_name_lines);
  const LineSet cleared_activity(plan.cleared_leech_activity_lines);
  for (const facenap::FaceNapUserRecord& user : source.users) {
    if (reserved.contains(user.line)) continue;
    const std::optional<std::string_view> password = source.users_file.password_of(user);
    if (!password) unusable.push_back(user.line);
    if (user.level > kHighestImportedLevel) {
      return std::unexpected(FaceNapImportError::of(Kind::Persistence, "invalid stored account"));
    }
    const bool cleared = cleared_activity.contains(user.line);
    accounts::FacenapAccount row;
    row.name = std::string(source.users_file.name_of(user));
    if (password) row.password = protocol::SecretBytes(*password);
    row.level = user.level;
    row.downloads = static_cast<std::int64_t>(user.downloads);
    row.uploads = static_cast<std::int64_t>(user.uploads);
    row.last_seen = cleared ? 0 : static_cast<std::int64_t>(user.last_seen);
    row.last_ipv4 = cleared ? 0 : stored_ipv4(user.last_ip);
    row.state_bits = user.state_bits;
    row.balance = user.points();
    rows.push_back(std::move(row));
  }
  const std::string details = import_summary_json(
      source, plan, ImportSummaryCounts{backup_name, imported_ban_count, rows.size(), unusable});
  auto written = accounts::import_facenap_accounts(staged, rows, details);
  if (!written) return std::unexpected(store_import_error(written.error()));
  return std::pair{*written, std::move(unusable)};
}

std::expected<StagedImport, FaceNapImportError> write_staged_import(const FaceNapSource& source,
                                                                    const FaceNapImportPlan& plan,
                                                                    const fs::path& backup, const fs::path& staged,
                                                                    const fs::path& data_root,
                                                                    std::string_view backup_name) {
  // A copy left by an interrupted run goes first.
  if (auto removed = backups::remove_database_family_with_journal(staged); !removed) {
    return std::unexpected(staging_io(removed.error()));
  }
  std::error_code error;
  fs::create_directories(staged.parent_path(), error);
  if (!error) fs::copy_file(backup, staged, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(staging_io(error));

  StagedImport result;
  {
    auto database = db::schema::open_main_database(staged);
    if (!database) return std::unexpected(store_import_error(database.error()));
    if (auto applied = apply_import_settings(source, plan, *database); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    const std::vector<bans::ImportedBan> ban_list = imported_ban_rows(source.bans);
    auto banned = bans::import_bans(*database, ban_list);
    if (!banned) return std::unexpected(store_import_error(banned.error()));
    result.imported_bans = *banned;
    auto users = import_users_and_summary(source, plan, *database, backup_name, result.imported_bans);
    if (!users) return std::unexpected(std::move(users.error()));
    result.imported_users = users->first;
    result.unusable_password_lines = std::move(users->second);
    // One file, checkpointed and checked, with no connection left open on it.
    if (auto finished = backups::checkpoint_and_verify(*database); !finished) {
      return std::unexpected(staging_failure(finished.error()));
    }
  }
  if (auto pending = check_pending_restore_location(data_root); !pending) {
    return std::unexpected(std::move(pending.error()));
  }
  // Until the swap has ended and the command can report it, the start knows the pending restore
  // for an import's copy by this mark.
  if (auto marked = backups::write_import_swap_mark(data_root, backup_name); !marked) {
    return std::unexpected(staging_io(marked.error()));
  }
  fs::rename(staged, backups::pending_restore_path(data_root), error);
  if (error) {
    backups::remove_import_swap_mark(data_root);
    return std::unexpected(staging_io(error));
  }
  return result;
}

std::expected<ImportApplyOutcome, FaceNapImportError> apply_facenap_import(const FaceNapSource& source,
                                                                          const FaceNapImportPlan& plan,
                                                                          const db::MainDatabase& target,
                                                                          const fs::path& data_root,
                                                                          const backups::SwapFileSystem& files) {
  if (auto pending = check_pending_restore_location(data_root); !pending) {
    return std::unexpected(std::move(pending.error()));
  }
  if (auto rollback = check_restore_rollback_copy(data_root); !rollback) {
    return std::unexpected(std::move(rollback.error()));
  }
  if (auto empty = check_target_is_empty(target); !empty) return std::unexpected(std::move(empty.error()));

  const backups::BackupContext context = backups::build_backup_context(target, data_root, nullptr);
  auto manifest = backups::create_generation(context, backups::kLabelPreImport);
  if (!manifest) return std::unexpected(FaceNapImportError::of(Kind::Backup, std::string(manifest.error().message())));
  const std::string backup_name = manifest->database_file;
  const fs::path staged = data_root / backups::kStateDirName / kStagedImportName;

  auto written = write_staged_import(source, plan, context.backups_dir / backup_name, staged, data_root, backup_name);
  if (!written) return std::unexpected(remove_staged_copy_or_wrap(std::move(written.error()), staged));

  // The swap moves main.sqlite aside: no connection of this handle may stay open on it.
  target.close_idle_connections();
  auto swapped = backups::apply_pending_restore(data_root, backups::import_post_swap_step, files);
  // Whatever the swap's end, the command reports it now: the mark goes once the swap has left
  // its files (a recovered swap's copy removed first), so only a command stopped before this
  // point leaves its copy to the next start with the mark.
  std::optional<FaceNapImportError> failed;
  if (!swapped && swapped.error().kind == backups::RestoreApplyErrorKind::Unrecoverable) {
    failed = swap_unrecoverable_error(swapped.error().text, data_root, backup_name);
  } else if (!swapped) {
    failed = remove_staged_copy_or_wrap(FaceNapImportError::swap_recovered(swapped.error().text, backup_name),
                                        backups::pending_restore_path(data_root));
  } else if (!*swapped) {
    failed = FaceNapImportError::of(Kind::SwapNotApplied);
  }
  backups::remove_import_swap_mark(data_root);
  if (failed) return std::unexpected(std::move(*failed));
  return ImportApplyOutcome{
      .unusable_password_lines = std::move(written->unusable_password_lines),
      .backup_file = backup_name,
      .imported_users = written->imported_users,
      .imported_bans = written->imported_bans,
      .two_byte_user_names_enabled = plan.assembly.settings.allow_two_byte_username,
  };
}

}  // namespace korvane::facenap_import
