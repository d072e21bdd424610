// The inventory-facenap sub-command: prints the inventory of another server's installation
// folder; it changes nothing and touches no data root.

#include <sys/stat.h>
#include <unistd.h>

#include "app/process/command_line.hpp"
#include "app/process/commands/inventory.hpp"
#include "app/process/os_text.hpp"

namespace korvane::lib {
namespace {

int print_inventory_error(const InventoryError& error) {
  write_stderr_line(inventory_error_line(error));
  return kExitFailure;
}

}  // namespace

int inventory_legacy_command(const std::string& source) {
  if (!source.starts_with('/')) {
    write_stderr_line("unsupported arguments: use inventory-facenap --source <absolute-path>");
    return kExitUsage;
  }
  auto root = facenap::canonicalize_path(source);
  if (!root) return print_inventory_error({InventoryError::Kind::Unreadable});
  struct stat status {};
  if (::lstat(root->c_str(), &status) != 0) return print_inventory_error({InventoryError::Kind::Unreadable});
  if (!S_ISDIR(status.st_mode)) return print_inventory_error({InventoryError::Kind::NotDirectory});
  auto entries = build_legacy_inventory(*root);
  if (!entries) return print_inventory_error(entries.error());
  // A report that did not reach standard output (a full disk, a closed pipe) is no success.
  if (!write_all(STDOUT_FILENO, format_inventory_report(*root, *entries))) return kExitFailure;
  return kExitSuccess;
}

}  // namespace korvane::lib
