// The init sub-command: makes a directory into a data root (prepared and locked as serve does)
// and creates or migrates its main.sqlite. Silent on success.

#include <string>

#include "app/process/command_line.hpp"
#include "app/process/data_root/data_root_preparation.hpp"
#include "app/process/data_root/data_root_layout.hpp"
#include "app/process/os_text.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::lib {

int init_command(std::span<const std::string> args) {
  if (args.size() != 2 || args[0] != "--data-dir") {
    write_stderr_line("unsupported arguments: use init --data-dir <absolute-path>");
    return kExitUsage;
  }
  auto prepared = prepare_data_root(args[1]);
  if (!prepared) return print_data_root_error(prepared.error());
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
