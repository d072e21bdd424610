#include "app/import/import_target_checks.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::facenap_import {
namespace {

namespace fs = std::filesystem;
using backup_restore::list_database_files;
using facenap::FaceNapImportError;
using Kind = facenap::FaceNapImportErrorKind;

using backup_restore::kMainDatabaseName;
using backup_restore::kRollbackName;
using backup_restore::kStateDirName;

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

FaceNapImportError store_failure(Kind kind, const db::StoreError& error) {
  return FaceNapImportError::of(kind, error.message());
}

std::expected<std::int64_t, db::StoreError> count_rows(const db::MainDatabase& database, std::string_view sql) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(connection.error());
  auto count = db::query_single_row(connection->connection(), sql, {}, db::read_integer_column);
  if (!count) return std::unexpected(db::StoreError(count.error()));
  return *count;
}

}  // namespace

std::expected<void, FaceNapImportError> check_source_overlap(const fs::path& folder, const fs::path& data_root) {
  std::error_code error;
  const fs::path source = fs::canonical(folder, error);
  if (error) return std::unexpected(FaceNapImportError::unresolvable_folder("source", error.message()));
  const fs::path root = fs::canonical(data_root, error);
  if (error) return std::unexpected(FaceNapImportError::unresolvable_folder("data-root", error.message()));
  if (lies_within(source, root) || lies_within(root, source)) {
    return std::unexpected(FaceNapImportError::of(Kind::OverlappingFolders));
  }
  return {};
}

std::expected<void, FaceNapImportError> check_pending_restore_location(const fs::path& data_root) {
  const fs::path pending = backup_restore::pending_restore_path(data_root);
  auto listed = list_database_files(pending);
  if (!listed) return std::unexpected(FaceNapImportError::of(Kind::RestoreStateUnknown, listed.error().message()));
  if (listed->empty()) return {};
  if (listed->front() == pending) {
    std::vector<fs::path> leftovers(listed->begin() + 1, listed->end());
    if (leftovers.empty()) return std::unexpected(FaceNapImportError::of(Kind::PendingRestore));
    std::ranges::sort(leftovers);
    return std::unexpected(FaceNapImportError::with_paths(Kind::PendingRestoreBlocked, std::move(leftovers)));
  }
  return std::unexpected(FaceNapImportError::with_paths(Kind::PendingRestoreLeftovers, std::move(*listed)));
}

std::expected<void, FaceNapImportError> check_restore_rollback_copy(const fs::path& data_root) {
  auto listed = list_database_files(data_root / kStateDirName / kRollbackName);
  if (!listed) return std::unexpected(FaceNapImportError::of(Kind::RestoreStateUnknown, listed.error().message()));
  if (!listed->empty()) {
    return std::unexpected(FaceNapImportError::with_paths(Kind::RestoreRollbackPresent, std::move(*listed)));
  }
  return {};
}

std::expected<void, FaceNapImportError> check_target_is_empty(const db::MainDatabase& database) {
  const auto users = count_rows(database, "SELECT COUNT(*) FROM users");
  if (!users) return std::unexpected(store_failure(Kind::Persistence, users.error()));
  if (*users != 0) return std::unexpected(FaceNapImportError::target_not_empty(*users));
  const auto links = count_rows(database, "SELECT COUNT(*) FROM linked_servers");
  if (!links) return std::unexpected(store_failure(Kind::LinkSettings, links.error()));
  if (*links != 0) return std::unexpected(FaceNapImportError::target_has_linked_servers(static_cast<std::uint64_t>(*links)));
  const auto settings = open_nap_settings::read_open_nap_settings(database);
  if (!settings) return std::unexpected(FaceNapImportError::of(Kind::Settings, std::string(settings.error().message())));
  if (*settings) return std::unexpected(FaceNapImportError::of(Kind::TargetSettingsSaved));
  return {};
}

std::expected<db::MainDatabase, FaceNapImportError> check_import_target(const fs::path& data_root) {
  if (auto pending = check_pending_restore_location(data_root); !pending) return std::unexpected(pending.error());
  if (auto rollback = check_restore_rollback_copy(data_root); !rollback) return std::unexpected(rollback.error());
  auto database = db::schema::open_main_database(data_root / kMainDatabaseName);
  if (!database) return std::unexpected(store_failure(Kind::Persistence, database.error()));
  if (auto empty = check_target_is_empty(*database); !empty) return std::unexpected(empty.error());
  return std::move(*database);
}

}  // namespace korvane::facenap_import
