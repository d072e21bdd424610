#pragma once
// What a swap of main.sqlite stopped part way leaves in a data root, told in words: the files of
// the earlier and the staged database that are there and the one move that undoes or finishes
// the swap, and the mark an import leaves beside the database it stages until it has swapped it
// in. Used by the swap, the serve start, init and the imports. Blocking file work.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::backup_restore {

// Beside state/pending-restore.sqlite while it is a database an import staged and has not yet
// swapped in and reported: one line "backup_file=<the pre-import backup's file name>".
inline constexpr std::string_view kImportSwapMarkName = "pending-restore.import";
inline constexpr std::string_view kUnreportedImportLine = "KORVANE_FACENAP_IMPORT_APPLIED_UNREPORTED";

// Written (durably) before the import renames its copy to the pending restore.
[[nodiscard]] std::expected<void, std::error_code> write_import_swap_mark(const std::filesystem::path& data_root,
                                                                          std::string_view backup_file);
// Best effort: a mark left behind is removed by the next start or staging.
void remove_import_swap_mark(const std::filesystem::path& data_root);
// The backup file the mark names ("unknown" when its text is not one), or nothing without a mark.
[[nodiscard]] std::optional<std::string> read_import_swap_mark(const std::filesystem::path& data_root);

// What follows "current main database is missing" when main.sqlite is gone: the files of the
// earlier database that a swap moved aside, the staged one, and the move that puts a database
// back in place. Empty when neither is there. `staged_verified`: the caller has just checked the
// staged database whole, so it is not read again.
std::string describe_missing_main(const std::filesystem::path& data_root, bool staged_verified = false);

// The moved-aside (state/main-before-restore.sqlite family) and staged (state/pending-restore.sqlite)
// main databases of a data root, named from the data root, in that order.
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code> swap_files_present(
    const std::filesystem::path& data_root);

// The serve start's swap of a staged database: its standard-error lines, whether the process
// ends with exit code 1, and the operation event of an import applied for a command that did
// not report its end.
struct PendingRestoreStart {
  std::vector<std::string> lines;
  bool exit_with_failure = false;
  std::optional<operation_log::UnreportedImportApplied> event;
};
PendingRestoreStart start_pending_restore(const std::filesystem::path& data_root);

}  // namespace korvane::backup_restore
