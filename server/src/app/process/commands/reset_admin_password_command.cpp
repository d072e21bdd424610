// The reset-admin-password sub-command: the way back into the console when its password is
// lost. Removes the stored administrator credential and sets the access policy to loopback
// without a password, in one transaction with its audit event, on a data root no server holds.

#include <string>

#include "base/json/writer.hpp"
#include "app/process/command_line.hpp"
#include "app/process/data_root/data_root_preparation.hpp"
#include "app/process/data_root/data_root_layout.hpp"
#include "app/process/os_text.hpp"
#include "app/process/commands/serve_arguments.hpp"
#include "admin/access/auth/admin_credentials.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kResetUsage =
    "unsupported arguments: use reset-admin-password [--data-root <absolute-path>] (removes the admin "
    "panel username and password and sets admin access to this PC only without a password; stop the "
    "server that uses the data root first)";

constexpr std::string_view kActor = "command-line";

// {"error":…,"stage":"reset-admin-password"}
std::string reset_failure_line(const std::string& error) {
  json::Writer writer;
  writer.begin_object();
  writer.key("error");
  writer.string(error);
  writer.key("stage");
  writer.string("reset-admin-password");
  writer.end_object();
  return writer.finish().value_or(R"({"error":"","stage":"reset-admin-password"})");
}

}  // namespace

int reset_admin_password_command(std::span<const std::string> args) {
  std::string data_root(kDefaultDataRoot);
  if (!args.empty()) {
    if (args.size() != 2 || args[0] != "--data-root" || !args[1].starts_with('/')) {
      write_stderr_line(kResetUsage);
      return kExitUsage;
    }
    data_root = args[1];
  }
  auto prepared = open_initialized_data_root(data_root);
  if (!prepared) return print_data_root_error(prepared.error());
  auto database = db::schema::open_main_database(prepared->data_root / kMainDatabaseFileName);
  if (!database) {
    write_stderr_line(reset_failure_line(database.error().message()));
    return kExitFailure;
  }
  auto removed = admin_auth::remove_admin_credentials(*database, kActor);
  if (!removed) {
    write_stderr_line(reset_failure_line(removed.error().message()));
    return kExitFailure;
  }
  write_stdout_line(std::string("admin_credentials=") + (*removed ? "removed" : "absent") +
                    " admin_access=loopback-without-password");
  return kExitSuccess;
}

}  // namespace korvane::lib
