#pragma once
// The console import staged before a restart, applied by the next start before the service is
// built: the request taken (and so consumed, whatever follows), its files opened under the
// application key of main.sqlite (a file that does not open refuses it as "request-format"),
// loaded and prepared again against main.sqlite, and applied only when what it overwrites is still what the
// administrator confirmed; then a "pre-import" backup, the staged copy built from it and swapped
// in as main.sqlite. A changed database drops the import with a "rejected" audit event. Blocking;
// runs on the start-up path while the data-root lock is held.

#include <filesystem>

#include "admin/operations/backup_restore/staged_restore.hpp"
#include "app/import/preparation/staged_import_report.hpp"

namespace korvane::staged_import {

inline constexpr std::string_view kStagedCopyName = "facenap-import.sqlite";

// `files` carries the swap's renames and removals (tests make one fail).
[[nodiscard]] import_preparation::StagedImportOutcome apply_staged_import_request(
    const std::filesystem::path& data_root,
    const backup_restore::SwapFileSystem& files = backup_restore::real_swap_file_system());

}  // namespace korvane::staged_import
