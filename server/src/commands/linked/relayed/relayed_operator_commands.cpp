#include "commands/linked/relayed/relayed_operator_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/linked/relayed/relayed_commands.hpp"
#include "commands/moderation/kill_and_nuke.hpp"
#include "commands/operator_standing/set_user_level.hpp"
#include "message_types.hpp"
#include "messages/operator_commands/server_control.hpp"
#include "messages/operator_commands/user_command.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

protocol::WireMessage client_message_of(const LinkEvent& event) {
  return protocol::WireMessage{event.message.type, protocol::Bytes::copy_of(relayed_client_payload(event))};
}

using TargetUserOperation = rt::Awaitable<moderation::OperatorCommandResult> (*)(moderation::ModerationContext,
                                                                                  moderation::TargetUserCommand);
using TargetUserDecoder = protocol::Decoded<protocol::UserCommand> (*)(const protocol::WireMessage&);

// A kill or a nuke: the sender check, the client message, then the operation as a task of its
// own, so that a link that ends meanwhile never leaves it half done.
rt::Awaitable<LinkEventDisposition> run_relayed_target_command(const LinkedCommandContext& context,
                                                               const LinkEvent& event, TargetUserDecoder decode,
                                                               TargetUserOperation operation) {
  auto sender = relayed_sender(context, event);
  if (!sender) co_return link_events::disposition_of(sender.error());
  // Without a target the operation would stop at its argument check; nothing is run.
  const auto decoded = decode(client_message_of(event));
  if (!decoded) co_return LinkEventDisposition::Applied;
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  moderation::TargetUserCommand command{.actor = relayed_actor(*sender, event),
                                        .target = decoded->target.to_string(),
                                        .payload = decoded->payload.to_string()};
  auto running = moderation::run_to_end(
      [operation, moderation = std::move(*moderation), command = std::move(command)]() mutable {
        return operation(std::move(moderation), std::move(command));
      });
  // The replies meant for the actor are dropped: nothing goes back over the link.
  (void)co_await std::move(running);
  co_return LinkEventDisposition::Applied;
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_relayed_level_change(const LinkedCommandContext& context,
                                                               const LinkEvent& event) {
  auto sender = relayed_sender(context, event);
  if (!sender) co_return link_events::disposition_of(sender.error());
  const auto decoded = protocol::decode_change_user_level(client_message_of(event));
  if (!decoded) co_return LinkEventDisposition::Applied;
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  operator_standing::SetUserLevelRequest request{
      .actor_session = std::nullopt,
      .origin = relayed_origin(*sender),
      .actor_level = sender->level,
      .actor_name = sender->name,
      .arguments = operator_standing::SetUserLevelArguments{.target = decoded->user.to_string(),
                                                            .level = decoded->level.to_string(),
                                                            .payload = decoded->payload.to_string()},
      .reply_route = std::nullopt,
      .utf8 = link_events::is_utf8(event)};
  request.order = event.order;
  auto changing = moderation::run_to_end(
      [standing = std::move(moderation->standing), request = std::move(request)]() mutable {
        return operator_standing::set_user_level(std::move(standing), std::move(request));
      });
  (void)co_await std::move(changing);
  co_return LinkEventDisposition::Applied;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_kill(const LinkedCommandContext& context, const LinkEvent& event) {
  co_return co_await run_relayed_target_command(context, event, &protocol::decode_kill_user,
                                                &moderation::execute_kill_command);
}

rt::Awaitable<LinkEventDisposition> apply_relayed_nuke(const LinkedCommandContext& context, const LinkEvent& event) {
  co_return co_await run_relayed_target_command(context, event, &protocol::decode_nuke_user,
                                                &moderation::execute_nuke_command);
}

}  // namespace korvane::linked_commands
