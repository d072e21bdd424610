#pragma once
// Rebooting the host on an operator's request: who may ask for it, the reboot command (a fixed
// program path, started without a shell with the arguments "-r" and "now", waited for), and the
// trigger step that checkpoints main.sqlite first and reports a failure. Blocking; the callers
// run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "settings/record/open_nap_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::lib {

// The program is run by absolute path, never looked up in PATH.
inline constexpr std::string_view kDefaultRebootProgram = "/sbin/shutdown";
inline constexpr std::string_view kRebootTriggerFailedPrefix = "KORVANE_FORCED_REBOOT_DEGRADED trigger-failed error=";

enum class RebootErrorKind : std::uint8_t {
  Spawn,   // the command could not be started
  Status,  // it ran and ended unsuccessfully
};

struct RebootError {
  RebootErrorKind kind = RebootErrorKind::Spawn;
  std::error_code error;  // Spawn
  int wait_status = 0;    // Status: as waitpid reports it
  // "failed to spawn reboot command: <os error>", "reboot command exited with <status>"
  std::string message() const;
};

// "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)" when a core was written.
std::string describe_wait_status(int wait_status);

// Starts argv[0] (an absolute path) with the argument vector and waits for it; its wait status.
using ProgramRunner = std::function<std::expected<int, std::error_code>(std::span<const std::string> argv)>;

// The real runner: start_child_process, then waitpid.
[[nodiscard]] std::expected<int, std::error_code> run_program_and_wait(std::span<const std::string> argv);

struct RebootCommand {
  std::filesystem::path program{kDefaultRebootProgram};
  ProgramRunner runner = run_program_and_wait;
};

// Runs "<program> -r now" and waits. A program path that is not absolute is not started
// (Spawn with "Invalid argument").
[[nodiscard]] std::expected<void, RebootError> run_reboot_command(const RebootCommand& command);

// The reboot step of an allowed request: checkpoints main.sqlite with the stage "reboot" when
// there is a database, then runs the command; a failure writes the trigger-failed line and the
// server keeps running.
void trigger_host_reboot(const db::MainDatabase* database, const RebootCommand& command);

// The host-reboot feature as the settings give it: whether it is on, and the hash (PHC string)
// of the password that a reboot request must carry.
struct HostRebootPolicy {
  bool enabled = false;
  std::optional<std::string> password_hash;
};

enum class HostRebootDecision : std::uint8_t {
  PermissionDenied,  // the feature is off or the user is below Elite: answered as such
  Refused,           // no password, no stored hash or a wrong password: nothing is answered
  Allowed,
};

// The checks of a reboot request, in order: the feature must be on and the user at least Elite
// (whatever the password), then the password must verify against the stored hash.
HostRebootDecision decide_host_reboot(const HostRebootPolicy& policy, open_nap_settings::UserLevel level,
                                      std::optional<std::string_view> password);

}  // namespace korvane::lib
