// NickServ "register" registers the user's own name once its password is set, through the one
// registration operation: the account is written from the live session (at most level User, with
// the password it now holds), the user's sessions switch to registered, the operators are told,
// and the user hears what happened from NickServ. Only after NickServ's own check of the level
// (Moderator and above, a User while self-registration is allowed).

#include <utility>

#include "commands/execution/service_nicknames/service_verbs.hpp"
#include "commands/moderation/register_user.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {

rt::Awaitable<FrameList> register_own_name(ExecutionFrame frame, session_registry::SessionHandle session, bool utf8) {
  const auto& moderation = frame.execution().moderation;
  const auto& registry = frame.runtime().session_registry;
  if (!moderation || !registry) co_return FrameList{};
  auto snapshot = registry->snapshot_session(session);
  if (!snapshot || !*snapshot) co_return FrameList{};
  const auto& identity = (*snapshot)->identity;
  // The name as the session would have typed it, the form the operation decodes.
  auto typed = protocol::encode_wire_text(identity.display_name, utf8);
  if (!typed) co_return FrameList{};
  moderation::RegisterUserMessage message{.user = std::string(typed->view()),
                                          .raw = protocol::SecretBytes(typed->view())};
  moderation::RegisterUserCommand command{
      .actor = moderation::ModerationActor{.session = session,
                                           .level = identity.level,
                                           .name = identity.display_name,
                                           .reply_route = protocol::NoticeTarget(protocol::NoticeSender::NickServ),
                                           .utf8 = utf8},
      .message = std::move(message),
      .self_registration = true,
      .slot_scope = frame.slot};
  auto running = moderation::run_to_end([context = *moderation, command = std::move(command)]() mutable {
    return moderation::execute_register_user(std::move(context), std::move(command));
  });
  auto result = co_await std::move(running);
  co_return std::move(result.replies);
}

}  // namespace korvane::command_execution
