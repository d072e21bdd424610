#pragma once
// The last FaceNap import as the audit log records it, for the import status: the newest event
// of the action "admin.import.facenap" as {"details","occurredAt","outcome"} (details null when
// the stored text is not JSON). Blocking: runs on the blocking pool, on its own connection.

#include <expected>
#include <optional>

#include "admin/operations/backup_restore/import_job_state.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::admin_facenap_import {

// None when the log holds no such event.
[[nodiscard]] std::expected<std::optional<backup_restore::JsonText>, db::StoreError> read_last_facenap_import(
    const db::MainDatabase& database);

}  // namespace korvane::admin_facenap_import
