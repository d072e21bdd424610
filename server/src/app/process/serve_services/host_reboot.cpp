#include "app/process/serve_services/host_reboot.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <fmt/format.h>

#include "app/process/child_process.hpp"
#include "app/process/os_text.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::lib {

std::string RebootError::message() const {
  if (kind == RebootErrorKind::Spawn) return "failed to spawn reboot command: " + os_error_text(error);
  return "reboot command exited with " + describe_wait_status(wait_status);
}

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int number = WTERMSIG(wait_status);
    const char* abbreviation = ::sigabbrev_np(number);
    std::string text = abbreviation != nullptr ? fmt::format("signal: {} (SIG{})", number, abbreviation)
                                               : fmt::format("signal: {}", number);
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("unrecognised wait status: {}", wait_status);
}

std::expected<int, std::error_code> run_program_and_wait(std::span<const std::string> argv) {
  auto pid = start_child_process(argv);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return status;
}

std::expected<void, RebootError> run_reboot_command(const RebootCommand& command) {
  if (!command.program.is_absolute()) {
    return std::unexpected(RebootError{RebootErrorKind::Spawn, std::make_error_code(std::errc::invalid_argument)});
  }
  const std::vector<std::string> argv{command.program.native(), "-r", "now"};
  auto status = command.runner(argv);
  if (!status) return std::unexpected(RebootError{RebootErrorKind::Spawn, status.error()});
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return std::unexpected(RebootError{RebootErrorKind::Status, {}, *status});
  }
  return {};
}

void trigger_host_reboot(const db::MainDatabase* database, const RebootCommand& command) {
  if (database != nullptr) db::checkpoint_main_database(*database, "reboot");
  if (auto ran = run_reboot_command(command); !ran) {
    write_stderr_line(std::string(kRebootTriggerFailedPrefix) + ran.error().message());
  }
}

HostRebootDecision decide_host_reboot(const HostRebootPolicy& policy, open_nap_settings::UserLevel level,
                                      std::optional<std::string_view> password) {
  if (!policy.enabled || level < open_nap_settings::UserLevel::elite) return HostRebootDecision::PermissionDenied;
  if (!password || password->empty() || !policy.password_hash) return HostRebootDecision::Refused;
  const auto verified = security::verify_password_hash(*policy.password_hash, *password);
  return verified && *verified ? HostRebootDecision::Allowed : HostRebootDecision::Refused;
}

}  // namespace korvane::lib
