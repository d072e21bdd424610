// The operator kinds on a named user that the moderation module carries out: 4 (another user's
// password), 6 and 8 (kill and nuke), 10 (registration), 11 (unregistration), 18 (the ban
// messages), 16 and 17 (redirect and cycle) and 47 (another
// user's link speed or data port). Each arm takes the acting session's snapshot (none: the empty answer), builds the actor
// from it and runs the operation as a task of its own, so that a session that goes away midway
// never leaves a change half made; the operation's replies are the arm's answer.

#include <utility>

#include "arguments.hpp"
#include "message_types.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/moderation/alter_password.hpp"
#include "commands/moderation/alter_user_setting.hpp"
#include "commands/moderation/ban_commands.hpp"
#include "commands/moderation/kill_and_nuke.hpp"
#include "commands/moderation/redirect_user.hpp"
#include "commands/moderation/register_user.hpp"
#include "commands/moderation/unregister_user.hpp"
#include "rt/tasks/io_context_ref.hpp"

namespace korvane::command_execution {
namespace {

std::optional<moderation::ModerationActor> acting_user(const ExecutionFrame& frame, const SessionCommand& command) {
  auto snapshot = snapshot_acting_session(frame, command);
  if (!snapshot) return std::nullopt;
  return moderation::ModerationActor{.session = *command.handle,
                                     .level = snapshot->identity.level,
                                     .name = snapshot->identity.display_name,
                                     .reply_route = command.notice_target,
                                     .utf8 = command.utf8};
}

std::string field_text(const SessionCommand& command, std::size_t index) {
  if (!command.request || command.request->fields.size() <= index) return {};
  return std::string(command.request->fields[index].view());
}

std::optional<std::string> present_field(const SessionCommand& command, std::size_t index) {
  std::string text = field_text(command, index);
  if (text.empty()) return std::nullopt;
  return text;
}

// A kill's or nuke's input: the target and the argument text it came in (the target, a blank and
// the rest as received). A target that holds a blank came quoted and stays quoted, so that the
// linked servers, and the reason read from the text, see the same arguments.
moderation::TargetUserCommand target_user_command(moderation::ModerationActor actor, const SessionCommand& command) {
  moderation::TargetUserCommand target{.actor = std::move(actor)};
  if (!command.request || command.request->malformed || command.request->fields.empty()) return target;
  target.target = field_text(command, 0);
  target.payload = protocol::quote_wire_argument(*target.target);
  const std::string rest = field_text(command, 1);
  if (!rest.empty()) target.payload.append(" ").append(rest);
  return target;
}

// An unregister's input: the name and the whole argument text as received.
moderation::TargetUserCommand unregister_command(moderation::ModerationActor actor, const SessionCommand& command) {
  moderation::TargetUserCommand target{.actor = std::move(actor)};
  if (!command.request || command.request->malformed || command.request->fields.empty()) return target;
  target.target = field_text(command, 0);
  target.payload = field_text(command, 1);
  return target;
}

using TargetUserOperation = rt::Awaitable<moderation::OperatorCommandResult> (*)(moderation::ModerationContext,
                                                                                  moderation::TargetUserCommand);

// A kill or nuke run as a task of its own; its replies are the answer.
using TargetUserInput = moderation::TargetUserCommand (*)(moderation::ModerationActor, const SessionCommand&);

ExecutionAnswer run_target_user_command(ExecutionFrame frame, SessionCommand command, TargetUserOperation operation,
                                        TargetUserInput input = &target_user_command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = acting_user(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  auto running = moderation::run_to_end(
      [operation, context = *moderation, target = input(std::move(*actor), command)]() mutable {
        return operation(std::move(context), std::move(target));
      });
  auto result = co_await std::move(running);
  co_return std::move(result.replies);
}

// The operation with its forwarding half kept where the arm reads it; every argument by value, so
// that the task owns them whether or not the arm still waits.
rt::Awaitable<moderation::OperatorCommandResult> alter_setting_keeping_outcome(
    moderation::ModerationContext context, moderation::ModerationActor actor, moderation::UserSettingArguments arguments,
    std::shared_ptr<moderation::AlterUserSettingResult> outcome) {
  auto changing = moderation::alter_user_speed_or_port(std::move(context), std::move(actor), std::move(arguments));
  *outcome = co_await std::move(changing);
  co_return outcome->result;
}

}  // namespace

ExecutionAnswer run_set_user_password(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = acting_user(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  moderation::AlterPasswordCommand change{.actor = std::move(*actor), .slot_scope = frame.slot};
  if (command.request && !command.request->malformed && command.secret) {
    change.arguments = moderation::AlterPasswordArguments{
        .target = field_text(command, 0),
        .password = std::move(*command.secret),
        .payload = command.secret_payload ? std::move(*command.secret_payload) : protocol::SecretBytes()};
  }
  auto running = moderation::run_to_end(
      [context = *moderation, store = frame.execution().operator_passwords, change = std::move(change)]() mutable {
        return moderation::alter_user_password(std::move(context), std::move(store), std::move(change));
      });
  auto result = co_await std::move(running);
  co_return std::move(result.replies);
}

ExecutionAnswer run_kill_user(ExecutionFrame frame, SessionCommand command) {
  return run_target_user_command(std::move(frame), std::move(command), &moderation::execute_kill_command);
}

ExecutionAnswer run_nuke_user(ExecutionFrame frame, SessionCommand command) {
  return run_target_user_command(std::move(frame), std::move(command), &moderation::execute_nuke_command);
}

ExecutionAnswer run_unregister_user(ExecutionFrame frame, SessionCommand command) {
  return run_target_user_command(std::move(frame), std::move(command), &moderation::execute_unregister_command,
                                 &unregister_command);
}

ExecutionAnswer run_redirect_user(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = acting_user(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  // Each kind stands for one message: the one the sessions are sent.
  const std::uint16_t type = command.kind == SessionCommandKind::CycleUser ? protocol::kCycleUserType
                                                                           : protocol::kRedirectUserType;
  moderation::RedirectCommand redirect{.actor = std::move(*actor), .message_type = type};
  if (command.request && !command.request->malformed && !command.request->fields.empty()) {
    redirect.target = field_text(command, 0);
    redirect.destination = field_text(command, 1);
  }
  auto running = moderation::run_to_end([context = *moderation, redirect = std::move(redirect)]() mutable {
    return moderation::forward_client_redirect(std::move(context), std::move(redirect));
  });
  auto result = co_await std::move(running);
  co_return std::move(result.replies);
}

ExecutionAnswer run_register_user(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = acting_user(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  moderation::RegisterUserCommand registration{.actor = std::move(*actor), .slot_scope = frame.slot};
  if (command.request && !command.request->malformed) {
    moderation::RegisterUserMessage message{.user = field_text(command, 0),
                                            .password = std::move(command.secret),
                                            .email = present_field(command, 1),
                                            .level = present_field(command, 2)};
    if (command.secret_payload) message.raw = std::move(*command.secret_payload);
    registration.message = std::move(message);
  }
  auto running = moderation::run_to_end([context = *moderation, registration = std::move(registration)]() mutable {
    return moderation::execute_register_user(std::move(context), std::move(registration));
  });
  auto result = co_await std::move(running);
  co_return std::move(result.replies);
}

ExecutionAnswer run_ban_message(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = acting_user(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  moderation::BanMessage message{.actor = std::move(*actor),
                                 .message_type = command.message_type,
                                 .payload = std::string(command.payload.view())};
  auto running = moderation::run_to_end([context = *moderation, message = std::move(message)]() mutable {
    return moderation::dispatch_ban_message(std::move(context), std::move(message));
  });
  auto result = co_await std::move(running);
  co_return std::move(result.replies);
}

ExecutionAnswer run_alter_user_setting(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = acting_user(frame, command);
  if (!actor) {
    write_execution_line(frame, "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED actor-state");
    co_return FrameList{};
  }
  if (!moderation) co_return FrameList{};
  moderation::UserSettingArguments arguments{
      .nickname = field_text(command, 0),
      .value = field_text(command, 1),
      .kind = command.request && command.request->kind == 1 ? moderation::UserSettingKind::Speed
                                                             : moderation::UserSettingKind::DataPort};
  if (command.request && command.request->fields.size() > 2) {
    const std::string payload(command.request->fields[2].view());
    const auto spans = protocol::split_arguments(payload);
    if (spans.size() > 2) arguments.comment = payload.substr(spans[2].start, spans[2].size());
  }
  const moderation::ModerationActor forwarding_actor = *actor;
  // The handle on the operation's outcome, beside its replies: whether to forward the change.
  auto outcome = std::make_shared<moderation::AlterUserSettingResult>();
  auto running = moderation::run_to_end(
      [context = *moderation, actor = std::move(*actor), arguments = std::move(arguments), outcome]() mutable {
        return alter_setting_keeping_outcome(std::move(context), std::move(actor), std::move(arguments), outcome);
      });
  auto result = co_await std::move(running);
  if (result.outcome == moderation::ModerationOutcome::Applied && outcome->forward_nickname) {
    if (!moderation::is_actor_still_current(*moderation, forwarding_actor)) {
      write_execution_line(frame, "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED stale-actor-before-forward");
    } else {
      // The links carry the number itself under its own type (0: the data port, 613; 1: the
      // speed, 625), not the packed word.
      const std::uint32_t word = outcome->value_word;
      const bool speed = (word & 0xFF) == 1;
      const std::uint32_t value = speed ? (word >> 8) & 0xFF : word >> 16;
      const rt::IoContextRef where = co_await rt::current_executor;
      privileged_link_broadcast::spawn_privileged_target_link_broadcast(
          moderation->links, where, forwarding_actor.name, std::move(*outcome->forward_nickname), value,
          speed ? 1 : 0);
    }
  }
  co_return std::move(result.replies);
}

}  // namespace korvane::command_execution
