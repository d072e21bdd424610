#pragma once
// The process entry: sets the file-creation mask, reads the command line, runs one sub-command
// (serve, init, import-facenap, reset-admin-password, inventory-facenap) or answers a version
// request, and ends the process with the exit code. Arguments are byte strings, compared byte
// for byte; they are turned into text only to be shown in a message.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::lib {

inline constexpr std::string_view kShortName = "korvane-server";
inline constexpr std::string_view kMakerName = "ORVELDA";

// Exit codes: 0 success, 1 a failure the command reported, 2 a rejected command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "Korvane Server 1.1.6 (ORVELDA)"; also the start-up banner of serve.
std::string version_line();
// "korvane-server 1.1.6"
std::string short_version_line();

// The entry from main(): never returns.
[[noreturn]] void program_main(int argc, char** argv);

// The dispatcher on a given argument list, program name first; returns the exit code.
int run_command_line(std::span<const std::string> args);

// The dispatcher on the process's own arguments, as program_main recorded them.
int run_from_process_args();

// The process's arguments as program_main recorded them (empty before).
const std::vector<std::string>& process_arguments();

// Sub-commands: each takes the arguments after its word and returns the exit code.
int serve_command(std::span<const std::string> args);
int init_command(std::span<const std::string> args);
int import_legacy_command(std::span<const std::string> args);
int reset_admin_password_command(std::span<const std::string> args);
// The one path that follows "inventory-facenap --source".
int inventory_legacy_command(const std::string& source);

}  // namespace korvane::lib
