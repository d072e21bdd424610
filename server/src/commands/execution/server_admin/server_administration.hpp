#pragma once
// What the server administration kinds act on beyond the session runtime context: the stores of
// the legacy server variables (filled once the start has built the settings control), the
// restart hand-over, the host reboot with its command runner, and the peaks of the statistics.
// The composition root fills it; a test fills it with fakes. Shared by every execution of the
// server.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "settings/legacy_config_vars/server_variables/server_variable_operations.hpp"

namespace korvane::moderation {
struct ModerationContext;
}  // namespace korvane::moderation
namespace korvane::channel_invitations {
class PendingInvitations;
}  // namespace korvane::channel_invitations

namespace korvane::command_execution {

// The legacy variable stores, installed late in the start (the settings control is its last
// piece); none before that, which 810 answers with nothing.
class ServerVariableSlot {
 public:
  void install(legacy_config_vars::ServerVariableContext context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
  }
  std::optional<legacy_config_vars::ServerVariableContext> current() const {
    std::lock_guard lock(mutex_);
    return context_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<legacy_config_vars::ServerVariableContext> context_;
};

// Starts a program of the host by absolute path with a fixed argument vector (argv[0] the
// program), without a shell, and waits for it. Production spawns; tests record and never spawn.
class HostCommandRunner {
 public:
  virtual ~HostCommandRunner() = default;
  // The error's text when the program could not be started or ended unsuccessfully.
  [[nodiscard]] virtual std::expected<void, std::string> run(std::span<const std::string> argv) = 0;
};

// The host reboot as the server is configured for it: off unless enabled, and then only with
// the password whose Argon2id hash (PHC string) is held here.
struct HostRebootSettings {
  bool enabled = false;
  std::optional<std::string> password_hash;
  std::filesystem::path program{"/sbin/shutdown"};
};

// The highest figures ">server stats" has seen since the start, local and for the whole network;
// they only rise (an atomic maximum each).
struct ServerStatsPeaks {
  std::atomic<std::uint64_t> local_users{0};
  std::atomic<std::uint64_t> network_users{0};
  std::atomic<std::uint64_t> local_files{0};
  std::atomic<std::uint64_t> network_files{0};
  std::atomic<std::uint64_t> local_bytes{0};
  std::atomic<std::uint64_t> network_bytes{0};
};

// Raises the peak to the value when the value is higher; answers the peak after the raise.
inline std::uint64_t raise_peak(std::atomic<std::uint64_t>& peak, std::uint64_t value) {
  std::uint64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
  return seen < value ? value : seen;
}

// A part of command execution that the commands linked servers relay reach, installed once
// command execution is made (the link handler is made before it). Held weakly: the execution
// context owns it, and what reads it here must not keep the server's context alive through
// itself. Empty until installed, and again once the owner is gone.
template <class T>
class ExecutionPartSlot {
 public:
  void install(std::weak_ptr<T> part) {
    std::lock_guard lock(mutex_);
    part_ = std::move(part);
  }
  std::shared_ptr<T> current() const {
    std::lock_guard lock(mutex_);
    return part_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<T> part_;
};

// The moderation operations' context.
using ModerationContextSlot = ExecutionPartSlot<const moderation::ModerationContext>;
// The server's pending channel invitations: a user here whom a linked server's user invites
// joins by the invitation as one invited here does.
using InvitationTableSlot = ExecutionPartSlot<channel_invitations::PendingInvitations>;

struct ServerAdministration {
  ServerVariableSlot variables;
  ModerationContextSlot moderation;
  InvitationTableSlot invitations;
  // Hands the restart over (to the supervisor through its exit code, or to a new copy of the
  // program) and starts the exit of this process; the error's text when the hand-over failed.
  // Blocking. Empty: the restart cannot be handed over.
  std::function<std::expected<void, std::string>()> restart;
  // Read per request, so that a settings change reaches the next one.
  std::function<HostRebootSettings()> reboot_settings;
  std::shared_ptr<HostCommandRunner> host_command;
  ServerStatsPeaks peaks;
};

}  // namespace korvane::command_execution
