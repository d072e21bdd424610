#include "app/process/serve_services/self_restart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/process/child_process.hpp"
#include "app/process/command_line.hpp"
#include "app/process/commands/serve_arguments.hpp"
#include "app/process/os_text.hpp"
#include "app/process/stderr_tee.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

[[nodiscard]] std::expected<void, std::error_code> start_detached(std::span<const std::string> argv) {
  auto pid = start_child_process(argv);
  if (!pid) return std::unexpected(pid.error());
  // Not waited for: this process ends shortly and the child is handed to init.
  return {};
}

}  // namespace

std::string SelfRestartError::message() const {
  if (kind == SelfRestartErrorKind::Spawn) return "failed to spawn new process: " + os_error_text(error);
  return "current executable path is unavailable";
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::string& text = target.native();
  if (text.ends_with(kDeletedSuffix)) {
    std::filesystem::path replaced(text.substr(0, text.size() - kDeletedSuffix.size()));
    struct stat status {};
    if (::stat(replaced.c_str(), &status) == 0) return replaced;
  }
  return target;
}

SelfRestartPlan process_self_restart_plan() {
  const std::vector<std::string>& all = process_arguments();
  std::vector<std::string> arguments;
  if (!all.empty()) arguments.assign(all.begin() + 1, all.end());
  return SelfRestartPlan{restart_exit_code(), current_executable_path, std::move(arguments), start_detached};
}

std::expected<std::uint8_t, SelfRestartError> delegate_self_restart(const SelfRestartPlan& plan) {
  if (plan.restart_exit_code) {
    write_stderr_line("KORVANE_SELF_RESTART_DELEGATED exit_code=" + std::to_string(*plan.restart_exit_code));
    return *plan.restart_exit_code;
  }
  const auto program = plan.current_executable ? plan.current_executable() : std::nullopt;
  if (!program) return std::unexpected(SelfRestartError{SelfRestartErrorKind::CurrentExeUnavailable, {}});
  std::vector<std::string> argv;
  argv.reserve(plan.arguments.size() + 1);
  argv.push_back(program->native());
  argv.insert(argv.end(), plan.arguments.begin(), plan.arguments.end());
  if (auto started = plan.start(argv); !started) {
    return std::unexpected(SelfRestartError{SelfRestartErrorKind::Spawn, started.error()});
  }
  return 0;
}

std::expected<std::uint8_t, SelfRestartError> delegate_self_restart() {
  return delegate_self_restart(process_self_restart_plan());
}

void restart_process_exit(std::uint8_t exit_code, db::MainDatabase database) {
  std::this_thread::sleep_for(kRestartExitDelay);
  db::checkpoint_main_database(database, "restart");
  end_process(exit_code);
}

void end_process(std::uint8_t exit_code) {
  stop_stderr_tee();
  // No static destructors: the diagnostic log thread is never joined and may still be writing.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

std::expected<void, SelfRestartError> start_self_restart(db::MainDatabase database,
                                                         const SelfRestartPlan& plan) {
  auto code = delegate_self_restart(plan);
  if (!code) return std::unexpected(code.error());
  try {
    std::thread(restart_process_exit, *code, database).detach();
  } catch (const std::system_error&) {
    restart_process_exit(*code, std::move(database));
  }
  return {};
}

std::expected<void, SelfRestartError> start_self_restart(db::MainDatabase database) {
  return start_self_restart(std::move(database), process_self_restart_plan());
}

}  // namespace korvane::lib
