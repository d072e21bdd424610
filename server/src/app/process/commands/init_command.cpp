// The init sub-command: makes a directory into a data root (prepared and locked as serve does)
// and creates or migrates its main.sqlite. Silent on success; refuses a data root whose
// main.sqlite a swap left missing, and leaves a staged restore beside a whole one for serve.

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

// A data root whose main.sqlite is missing while a swap's files are there is mid-swap: a new
// main.sqlite made beside them would be served, and the next start would swap the staged one in
// over it and remove the copy of the earlier one. Refused with the files and what to do. Beside a
// whole main.sqlite the files are left as they are: serve swaps a staged restore in at its next
// start and tells of a moved-aside copy, so a service that runs init before every serve still
// starts.
std::expected<void, DataRootError> check_no_swap_files(const std::filesystem::path& data_root) {
  if (backups::is_plain_file(data_root / kMainDatabaseFileName)) return {};
  auto present = backups::swap_files_present(data_root);
  if (!present) return std::unexpected(io_data_root_error(kStageCheckSwapFiles, data_root / "state", present.error()));
  if (present->empty()) return {};
  std::string files;
  for (const std::string& file : *present) files += (files.empty() ? "" : ", ") + file;
  return std::unexpected(DataRootError{data_root / present->front(), std::string(kStageCheckSwapFiles),
                                       "main.sqlite is missing" + backups::describe_missing_main(data_root),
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
