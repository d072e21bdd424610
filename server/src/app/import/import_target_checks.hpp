#pragma once
// The checks that keep the import-facenap command to a data root that was never served: the
// installation folder and the data root apart, no restore pending and no rollback copy left in
// the data root's state folder, and a main database without users, linked servers or saved
// settings. They read only. Blocking (file system and the main database).

#include <expected>
#include <filesystem>

#include "app/import/facenap/import_error.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::facenap_import {

// Both folders resolved (links followed); either inside the other, or both the same, is
// OverlappingFolders.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> check_source_overlap(
    const std::filesystem::path& folder, const std::filesystem::path& data_root);

// state/pending-restore.sqlite and its companion files: PendingRestore when it is there alone,
// PendingRestoreBlocked with its companions, PendingRestoreLeftovers for companions without it.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> check_pending_restore_location(
    const std::filesystem::path& data_root);
// Any file of the state/main-before-restore.sqlite family is RestoreRollbackPresent.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> check_restore_rollback_copy(
    const std::filesystem::path& data_root);

// The restore-state checks, then main.sqlite opened and found empty.
[[nodiscard]] std::expected<db::MainDatabase, facenap::FaceNapImportError> check_import_target(
    const std::filesystem::path& data_root);

// The three emptiness checks alone, on an open target.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> check_target_is_empty(const db::MainDatabase& database);

}  // namespace korvane::facenap_import
