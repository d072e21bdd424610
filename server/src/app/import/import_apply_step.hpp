#pragma once
// The import job's apply step: one all-or-nothing transaction on the target database that writes
// a confirmed selection. Blocking; the import job runs it on the blocking pool.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "app/import/facenap_import_apply.hpp"

namespace korvane::facenap_import {

// Holds the database's auth revision clock and SQLite's write lock (BEGIN IMMEDIATE) around
// apply_facenap_selection; commits when it succeeds, rolls back when it fails, and releases the
// clock either way.
[[nodiscard]] std::expected<void, ImportApplyError> import_apply_step(
    const db::MainDatabase& database, const security::ApplicationKey& key,
    const ImportPreview& preview, const ImportPlan& plan,
    const std::map<std::string, ImportCredential>& credentials, std::string_view details_json,
    std::string_view actor);

}  // namespace korvane::facenap_import
