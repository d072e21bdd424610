// A private message answered by its session from memory, as an echo is: no command task, no reply
// channel and no handler slot, for a message whose every step is in memory (the sender's profile,
// the text checks, the recipient here or a guild peer's user, the muzzle, the cloak and the
// ignore lists). A message to a service, while consent replies are recorded, to a user who is
// nowhere (MsgServ may store it) or on a linked server, and a queue request leave it to the
// command (message_arms.cpp).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/execution/messaging/messaging_context.hpp"
#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "commands/private_messages/private_message.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using open_nap_session::CommandAnswer;

std::optional<CommandAnswer> answer_private_message(const ExecutionFrame& frame,
                                                    const private_messages::PrivateMessageContext& context,
                                                    const SessionCommand& command) {
  if (!command.handle || records_consent_replies(frame)) return std::nullopt;
  std::string target = message_request_field(command, 0);
  const auto nickname = protocol::decode_wire_text(target, command.utf8);
  if (nickname && classify_service_nickname(*nickname)) return std::nullopt;
  const private_messages::PrivateMessageFields fields{std::move(target), message_request_field(command, 1),
                                                      std::string(command.payload.view()), *command.handle,
                                                      command.utf8, command.notice_target};
  auto reply = private_messages::answer_private_message_in_memory(context, fields);
  if (!reply) return std::nullopt;
  // A message the registry could not place, or whose sender is gone, is not answered.
  if (!*reply) return std::make_optional<CommandAnswer>();
  return CommandAnswer(std::move(**reply));
}

}  // namespace

open_nap_session::AnswerCommandFromMemory command_answerer(std::shared_ptr<const ExecutionContext> context) {
  ExecutionFrame frame{std::move(context), nullptr, 0};
  // Every member is shared with the execution context, so one copy serves every message.
  auto messages = std::make_shared<const private_messages::PrivateMessageContext>(private_message_context_of(frame));
  return [frame = std::move(frame), messages = std::move(messages)](
             const SessionCommand& command) -> std::optional<CommandAnswer> {
    if (command.kind != SessionCommandKind::PrivateMessage) return std::nullopt;
    return answer_private_message(frame, *messages, command);
  };
}

}  // namespace korvane::command_execution
