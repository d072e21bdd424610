// The server administration kinds: the legacy server variables (kind 29: 810), the restart
// (32: 800, 8104), the host reboot (33: 8128) and the link password of every linked server (12:
// 8125). Store work runs on the blocking pool; the audit rows, the restart and the reboot are
// started there without being awaited, so the answer does not wait for them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "commands/linked/remote_variables.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "base/security/password_hash.hpp"
#include "settings/legacy_config_vars/server_variables/server_variable_requests.hpp"
#include "storage/audit/audit_events.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using server_admin::AdminReplies;
using server_admin::single_frame;
using server_admin::WithoutActor;

constexpr std::string_view kRestartAuditFailed = "KORVANE_SELF_RESTART_DEGRADED audit-write-failed";
constexpr std::string_view kRestartSpawnFailed = "KORVANE_SELF_RESTART_DEGRADED spawn-failed error=";
constexpr std::string_view kRebootAuditFailed = "KORVANE_FORCED_REBOOT_DEGRADED audit-write-failed";
constexpr std::string_view kRebootTriggerFailed = "KORVANE_FORCED_REBOOT_DEGRADED trigger-failed error=";
// The longest link password the store takes.
constexpr std::size_t kLinkPasswordLimit = 1024;
// What the link-password acknowledgement shows in the place of the password.
constexpr std::string_view kPasswordMask = "********";

struct VariableAnswer {
  std::vector<std::string> texts;
  std::optional<legacy_config_vars::ConfigVariableChange> change;
};

const ServerAdministration* administration_of(const ExecutionFrame& frame) {
  return frame.execution().administration.get();
}

// The frame a job that outlives the command writes its lines through: no handler slot.
ExecutionFrame detached_frame(const ExecutionFrame& frame) { return ExecutionFrame{frame.context, nullptr, frame.depth}; }

// Records the action in the audit table on the blocking pool, not awaited, and once the row is
// written also in the operation log while one runs.
void start_audit_record(rt::IoContextRef where, const ExecutionFrame& frame, std::string actor,
                        audit::AuditAction action, std::string target, std::string_view failure_line) {
  const auto& database = frame.runtime().database;
  if (!database) return;
  const auto& store = frame.runtime().operation_store;
  operation_log::OperationLog log = store ? store->log() : nullptr;
  auto write = [database = *database, log = std::move(log), actor = std::move(actor), action,
                target = std::move(target), failure = std::string(failure_line), frame = detached_frame(frame)] {
    auto recorded = audit::record_audit_event(database, actor, action, target, audit::AuditOutcome::Success, "{}");
    if (!recorded) {
      write_execution_line(frame, failure);
      return;
    }
    if (log) {
      operation_log::record_audit_action(*log, actor, static_cast<std::uint8_t>(action), target,
                                         operation_log::AuditOutcomeCode::Success, std::nullopt);
    }
  };
  (void)rt::spawn_blocking(where, std::move(write));
}

}  // namespace

ExecutionAnswer run_set_server_variable(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kAdminLevel, WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  const auto* actor = &acting->snapshot;
  const ServerAdministration* administration = administration_of(frame);
  std::optional<legacy_config_vars::ServerVariableContext> stores;
  if (administration) stores = administration->variables.current();
  const legacy_config_vars::ConfigVariableRequester requester{.level = actor->identity.level,
                                                              .nickname = actor->identity.display_name,
                                                              .raw_utf8 = command.utf8,
                                                              .locale = replies.locale};
  auto request = [stores = std::move(stores), requester, payload = std::string(command.payload.view())] {
    legacy_config_vars::CollectedVariableReplies collected;
    legacy_config_vars::handle_set_config_variable(stores, requester, payload, collected);
    return VariableAnswer{std::move(collected.texts), std::move(collected.change)};
  };
  auto running = rt::run_blocking(std::move(request));
  VariableAnswer answer = co_await std::move(running);
  FrameList frames;
  for (const auto& text : answer.texts) server_admin::append_frame(frames, replies.error_line(text));
  if (answer.change) {
    linked_commands::announce_variable_change(frame.execution().handlers.notices, std::move(*answer.change));
  }
  co_return std::move(frames);
}

ExecutionAnswer run_restart_server(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kEliteLevel, WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const auto* actor = &acting->snapshot;
  const rt::IoContextRef where = co_await rt::current_executor;
  start_audit_record(where, frame, actor->identity.display_name, audit::AuditAction::ServerRestart, "server-process",
                     kRestartAuditFailed);
  const ServerAdministration* administration = administration_of(frame);
  if (!administration || !administration->restart) {
    write_execution_line(frame, std::string(kRestartSpawnFailed) + "restart unavailable");
    co_return FrameList{};
  }
  auto handing_over = rt::run_blocking([restart = administration->restart] { return restart(); });
  auto handed_over = co_await std::move(handing_over);
  if (!handed_over) write_execution_line(frame, std::string(kRestartSpawnFailed) + handed_over.error());
  co_return FrameList{};
}

ExecutionAnswer run_reboot_host(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, 0, WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  const auto* actor = &acting->snapshot;
  // Without reboot settings the feature is off.
  const ServerAdministration* administration = administration_of(frame);
  const HostRebootSettings settings =
      administration && administration->reboot_settings ? administration->reboot_settings() : HostRebootSettings{};
  if (!settings.enabled || actor->identity.level < server_admin::kEliteLevel) co_return single_frame(replies.permission_denied());
  if (!command.secret_payload || !settings.password_hash) co_return FrameList{};
  std::optional<std::string> text = protocol::decode_wire_text(command.secret_payload->expose().view(), command.utf8);
  if (!text) co_return FrameList{};
  // The first word is the password; the decoded copy is wiped once it is taken.
  const std::string_view blanks = " \t\r\n\f\v";
  const std::size_t begin = text->find_first_not_of(blanks);
  protocol::SecretBytes password;
  if (begin != std::string::npos) {
    const std::size_t end = text->find_first_of(blanks, begin);
    password = protocol::SecretBytes(std::string_view(*text).substr(begin, end == std::string::npos ? std::string::npos : end - begin));
  }
  (void)protocol::SecretBytes::take_from(*text);
  if (password.empty()) co_return FrameList{};
  // Argon2id is slow by design: never on an I/O thread.
  auto verifying = rt::run_blocking([hash = *settings.password_hash, password = std::move(password)] {
    auto matched = security::verify_password_hash(hash, password);
    return matched && *matched;
  });
  const bool verified = co_await std::move(verifying);
  // A wrong password is answered with nothing at all.
  if (!verified) co_return FrameList{};
  const rt::IoContextRef where = co_await rt::current_executor;
  start_audit_record(where, frame, actor->identity.display_name, audit::AuditAction::ServerReboot, "host-os",
                     kRebootAuditFailed);
  auto reboot = [frame = detached_frame(frame), runner = administration->host_command, program = settings.program] {
    if (const auto& database = frame.runtime().database) db::checkpoint_main_database(*database, "reboot");
    const std::vector<std::string> argv{program.native(), "-r", "now"};
    if (!program.is_absolute() || !runner) {
      write_execution_line(frame, std::string(kRebootTriggerFailed) + "no host command to run");
      return;
    }
    if (auto ran = runner->run(argv); !ran) write_execution_line(frame, std::string(kRebootTriggerFailed) + ran.error());
  };
  (void)rt::spawn_blocking(where, std::move(reboot));
  co_return FrameList{};
}

ExecutionAnswer run_set_server_passwords(ExecutionFrame frame, SessionCommand command) {
  // The console user alone, the highest level there is.
  auto acting = server_admin::admin_actor(frame, command, server_admin::kConsoleLevel, WithoutActor::Empty);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  // An empty password or one the store would refuse is a wrong argument, not a stored value.
  if (!command.secret || command.secret->empty() || command.secret->size() > kLinkPasswordLimit) {
    co_return single_frame(
        replies.error_line(protocol_text::render_wrong_number_of_arguments_text(replies.locale, replies.utf8)));
  }
  const auto& database = frame.runtime().database;
  if (!database) co_return FrameList{};
  auto store = [repository = server_link_persistence::LinkedServerRepository{*database, nullptr},
                password = std::move(*command.secret)] {
    return server_link_persistence::store_linked_server_password(repository, password.expose().view()).has_value();
  };
  auto storing = rt::run_blocking(std::move(store));
  if (!co_await std::move(storing)) co_return FrameList{};
  // The acknowledgement carries a mask, never the password.
  auto text = protocol_text::render_server_passwords_reset_text(replies.locale, replies.utf8,
                                                                protocol::SecretBytes(kPasswordMask));
  if (!text) co_return FrameList{};
  co_return single_frame(replies.error_line(std::string(text->expose().view())));
}

}  // namespace korvane::command_execution
