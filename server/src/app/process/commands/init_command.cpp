// The init sub-command: makes a directory into a data root (prepared and locked as serve does)
// and creates or migrates its main.sqlite. Silent on success; refuses a data root in the middle of
// a swap of main.sqlite.

#include <expected>
#include <string>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/interrupted_swap.hpp"
#include "app/process/command_line.hpp"
#include "app/process/data_root/data_root_preparation.hpp"
#include "app/process/data_root/data_root_layout.hpp"
#include "app/process/os_text.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::lib {
namespace {

namespace backups = backup_restore;

// A data root that holds a main database a swap moved aside or staged is mid-swap: a new
// main.sqlite made beside them would be served, and the next start would swap the staged one
// in over it and remove the copy of the earlier one. Refused with the files and what to do.
std::expected<void, DataRootError> check_no_swap_files(const std::filesystem::path& data_root) {
  auto present = backups::swap_files_present(data_root);
  if (!present) return std::unexpected(io_data_root_error(kStageCheckSwapFiles, data_root / "state", present.error()));
  if (present->empty()) return {};
  std::string files;
  bool moved_aside = false;
  bool staged = false;
  for (const std::string& file : *present) {
    files += (files.empty() ? "" : ", ") + file;
    (file.ends_with(backups::kPendingRestoreName) ? staged : moved_aside) = true;
  }
  std::string recovery;
  if (!backups::is_plain_file(data_root / kMainDatabaseFileName)) {
    recovery = "main.sqlite is missing" + backups::describe_missing_main(data_root);
  } else {
    if (staged) recovery = "start serve to swap the staged database in, or move it out of the data root to keep main.sqlite";
    if (moved_aside) {
      recovery += std::string(recovery.empty() ? "" : "; ") +
                  "main.sqlite is in use; the moved-aside copy may hold the only copy of earlier data: keep it and "
                  "move it out of the data root";
    }
  }
  return std::unexpected(DataRootError{data_root / present->front(), std::string(kStageCheckSwapFiles),
                                       std::move(recovery),
                                       "the data root holds a moved-aside or staged main database: " + files});
}

}  // namespace

int init_command(std::span<const std::string> args) {
  if (args.size() != 2 || args[0] != "--data-dir") {
    write_stderr_line("unsupported arguments: use init --data-dir <absolute-path>");
    return kExitUsage;
  }
  auto prepared = prepare_data_root(args[1]);
  if (!prepared) return print_data_root_error(prepared.error());
  if (auto refused = check_no_swap_files(prepared->data_root); !refused) return print_data_root_error(refused.error());
  const std::filesystem::path database_path = prepared->data_root / kMainDatabaseFileName;
  auto database = db::schema::open_main_database(database_path);
  if (!database) {
    // Printed while the data root is still locked.
    return print_data_root_error(DataRootError{database_path, std::string(kStageOpenMainDatabase),
                                               "correct the main.sqlite file or move it aside and retry",
                                               database.error().message()});
  }
  return kExitSuccess;
}

}  // namespace korvane::lib
