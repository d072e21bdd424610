// The operator kinds over another user's standing that the operator standing carries out: 5 (a
// user's level), 7 (muzzle, unmuzzle, invert) and 13 (the ghost listing and kill). Each arm takes
// the acting session's snapshot (none: the empty answer) and runs its operation as a task of its
// own, so that a session that goes away midway never leaves a change half made; the operation's
// replies are the arm's answer.

#include <algorithm>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/operator_standing/ghost_command.hpp"
#include "commands/operator_standing/set_user_level.hpp"
#include "commands/operator_standing/user_muzzle.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::command_execution {
namespace {

std::string standing_field(const SessionCommand& command, std::size_t index) {
  if (!command.request || command.request->fields.size() <= index) return {};
  return std::string(command.request->fields[index].view());
}

// The acting side every standing request carries, from the acting session's snapshot.
template <class Request>
Request standing_request(const session_registry::SessionSnapshot& actor, const SessionCommand& command) {
  Request request;
  request.actor_session = *command.handle;
  request.actor_level = actor.identity.level;
  request.actor_name = actor.identity.display_name;
  request.reply_route = command.notice_target;
  request.utf8 = command.utf8;
  return request;
}

bool standing_well_formed(const SessionCommand& command) { return command.request && !command.request->malformed; }

}  // namespace

ExecutionAnswer run_set_user_level(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = snapshot_acting_session(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  auto request = standing_request<operator_standing::SetUserLevelRequest>(*actor, command);
  request.slot_scope = frame.slot;
  if (standing_well_formed(command) && command.request->fields.size() >= 2) {
    request.arguments = operator_standing::SetUserLevelArguments{
        .target = standing_field(command, 0), .level = standing_field(command, 1), .payload = standing_field(command, 2)};
  }
  auto running = moderation::run_to_end([context = moderation->standing, request = std::move(request)]() mutable {
    return operator_standing::set_user_level(std::move(context), std::move(request));
  });
  auto outcome = co_await std::move(running);
  co_return std::move(outcome.replies);
}

ExecutionAnswer run_muzzle_user(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = snapshot_acting_session(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  auto request = standing_request<operator_standing::MuzzleRequest>(*actor, command);
  if (standing_well_formed(command) && !command.request->fields.empty()) {
    request.arguments = operator_standing::MuzzleArguments{
        .target = standing_field(command, 0),
        .payload = standing_field(command, 1),
        .kind = static_cast<operator_standing::MuzzleKind>(std::min<std::uint8_t>(command.request->kind, 2))};
  }
  auto running = moderation::run_to_end([context = moderation->standing, request = std::move(request)]() mutable {
    return operator_standing::muzzle_user(std::move(context), std::move(request));
  });
  auto outcome = co_await std::move(running);
  co_return std::move(outcome.replies);
}

ExecutionAnswer run_ghost_request(ExecutionFrame frame, SessionCommand command) {
  const auto& moderation = frame.execution().moderation;
  auto actor = snapshot_acting_session(frame, command);
  if (!actor || !moderation) co_return FrameList{};
  auto request = standing_request<operator_standing::GhostRequest>(*actor, command);
  request.slot = frame.slot;
  if (command.request && command.request->malformed) {
    co_return operator_standing::refusal_replies(
        moderation->standing, command.handle, command.notice_target, command.utf8,
        moderation::render(*moderation, protocol_text::Key::WRONG_NUMBER_OF_ARGUMENTS));
  }
  if (command.request) {
    request.arguments = operator_standing::GhostArguments{
        .user = standing_field(command, 0),
        .password = command.secret ? std::move(*command.secret) : protocol::SecretBytes()};
  }
  auto running = moderation::run_to_end(
      [context = operator_standing::GhostCommandContext{.standing = moderation->standing, .links = moderation->links,
                                                        .kill_links = {}},
       request = std::move(request)]() mutable {
        return operator_standing::run_ghost_command(std::move(context), std::move(request));
      });
  co_return co_await std::move(running);
}

}  // namespace korvane::command_execution
