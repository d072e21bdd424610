#pragma once
// Restarting the server: handed to the supervisor through the restart exit code when serve was
// given one, otherwise done in place by starting a new copy of the program with the same
// arguments; then the detached exit that ends this process about half a second later without
// the ordered shutdown. Called by the admin restart action (on the blocking pool) and the
// restart command of a privileged chat user.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "storage/db/main_database.hpp"

namespace korvane::lib {

enum class SelfRestartErrorKind : std::uint8_t {
  CurrentExeUnavailable,  // the path of the running program could not be determined
  Spawn,                  // the new process could not be started
};

struct SelfRestartError {
  SelfRestartErrorKind kind = SelfRestartErrorKind::CurrentExeUnavailable;
  std::error_code error;  // Spawn only
  // "current executable path is unavailable", "failed to spawn new process: <os error>"
  std::string message() const;
  friend bool operator==(const SelfRestartError&, const SelfRestartError&) = default;
};

// Starts argv[0] with the argument vector, leaving the child to itself.
using RestartStarter = std::function<std::expected<void, std::error_code>(std::span<const std::string> argv)>;

// What a restart is decided from; the process's own by default.
struct SelfRestartPlan {
  std::optional<std::uint8_t> restart_exit_code;
  std::function<std::optional<std::filesystem::path>()> current_executable;
  std::vector<std::string> arguments;  // after the program name, as byte strings
  RestartStarter start;
};
SelfRestartPlan process_self_restart_plan();

// The running program's path from /proc/self/exe. When the file was replaced since the start
// (an upgrade), the link reads "<path> (deleted)": the path without that suffix is the new
// program and is taken when it exists. None when the link cannot be read.
std::optional<std::filesystem::path> current_executable_path();

// With a restart exit code N: writes "KORVANE_SELF_RESTART_DELEGATED exit_code=N" and answers
// N. Otherwise starts the program again with the same arguments (standard error from
// stderr_for_child, nothing else inherited past the standard three) and answers 0. Blocking.
[[nodiscard]] std::expected<std::uint8_t, SelfRestartError> delegate_self_restart(const SelfRestartPlan& plan);
[[nodiscard]] std::expected<std::uint8_t, SelfRestartError> delegate_self_restart();

inline constexpr auto kRestartExitDelay = std::chrono::milliseconds(500);

// Stops the stderr tee, flushes every stream and ends the process with `exit_code` without
// static destructors (the diagnostic log thread is never joined). The end of a delayed exit.
[[noreturn]] void end_process(std::uint8_t exit_code);

// The restart exit: waits kRestartExitDelay, checkpoints main.sqlite with the stage "restart",
// stops the stderr tee and ends the process with `exit_code`. Never returns.
[[noreturn]] void restart_process_exit(std::uint8_t exit_code, db::MainDatabase database);

// delegate_self_restart, then the restart exit on a detached thread; the caller returns at
// once. When no thread can be started, the exit runs on the calling thread: the new copy or
// the supervisor already expects this process to end.
[[nodiscard]] std::expected<void, SelfRestartError> start_self_restart(db::MainDatabase database,
                                                                       const SelfRestartPlan& plan);
[[nodiscard]] std::expected<void, SelfRestartError> start_self_restart(db::MainDatabase database);

}  // namespace korvane::lib
