#pragma once
// The import target's configuration read from its main database into one ImportTargetSnapshot:
// ten reads in a fixed order, each by the store that owns the data on a connection of its own,
// none writing; the first that fails ends the capture as the import error of that step.
// Blocking (the main database): run on the blocking pool, or straight from the command line.

#include <expected>

#include "app/import/facenap/import_error.hpp"
#include "app/import/target/import_target_snapshot.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::facenap_import {

[[nodiscard]] std::expected<import_target::ImportTargetSnapshot, facenap::FaceNapImportError>
read_import_target_snapshot(const db::MainDatabase& database);

}  // namespace korvane::facenap_import
