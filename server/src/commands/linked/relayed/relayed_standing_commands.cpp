// Relayed muzzle, registration and unregister over the standing and moderation operations.

#include "commands/linked/relayed/relayed_standing_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/linked/relayed/relayed_account_commands.hpp"
#include "commands/linked/relayed/relayed_commands.hpp"
#include "commands/moderation/operator_targets.hpp"
#include "commands/moderation/register_user.hpp"
#include "commands/moderation/unregister_user.hpp"
#include "commands/operator_standing/user_muzzle.hpp"
#include "frame.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/operator_commands/muzzle.hpp"
#include "messages/operator_commands/server_control.hpp"

namespace korvane::linked_commands {
namespace {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

// The frames an operation answered a remote actor with, each routed to it through the link
// that still reports it; nothing when the link reports it no more.
rt::Awaitable<void> answer_remote_actor(const LinkedCommandContext& context, const LinkEvent& event,
                                        std::string name, std::vector<protocol::Bytes> frames) {
  if (frames.empty()) co_return;
  const auto reported = link_events::find_reporting_user(context.server.remote_users.get(), name, event);
  if (!reported) co_return;
  const session_registry::DeliveryContext delivery = delivery_context(context);
  for (const protocol::Bytes& frame : frames) {
    // A decoder sized to the one frame: its header and the payload behind it.
    if (frame.size() < protocol::kFrameHeaderSize) continue;
    auto decoder = protocol::new_frame_decoder(frame.size() - protocol::kFrameHeaderSize, frame.size());
    if (!decoder || !protocol::push_frame_bytes(*decoder, frame.view())) continue;
    auto message = protocol::decode_frame(*decoder);
    if (!message || !*message) continue;
    session_registry::DeliveryTarget target = session_registry::RemoteTarget{
        reported->nickname, static_cast<session_registry::LegacyServerHandle>(reported->server_id), reported->link};
    auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(**message));
    (void)co_await std::move(delivering);
  }
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_relayed_muzzle(const LinkedCommandContext& context, const LinkEvent& event) {
  auto sender = link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
  if (!sender) co_return link_events::disposition_of(sender.error());
  auto decoded = protocol::decode_linked_muzzle_command(event.message);
  operator_standing::MuzzleRequest request;
  request.origin = relayed_origin(*sender);
  request.actor_level = sender->level;
  request.actor_name = sender->name;
  request.utf8 = link_events::is_utf8(event);
  request.order = event.order;
  if (decoded) {
    const protocol::MuzzleCommand& command = decoded->record;
    request.arguments = operator_standing::MuzzleArguments{
        .target = command.target.to_string(),
        .payload = command.payload.to_string(),
        .kind = command.kind == protocol::MuzzleKind::Unmuzzle ? operator_standing::MuzzleKind::Unmuzzle
                                                               : operator_standing::MuzzleKind::Muzzle};
  }
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  auto muzzling = operator_standing::muzzle_user(std::move(moderation->standing), std::move(request));
  (void)co_await std::move(muzzling);
  co_return LinkEventDisposition::Applied;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_registration(const LinkedCommandContext& context,
                                                               const LinkEvent& event) {
  auto decoded = protocol::decode_linked_register_user(private_copy(event.message));
  if (!decoded) co_return LinkEventDisposition::CloseLink;
  auto sender = link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
  if (!sender) co_return link_events::disposition_of(sender.error());
  protocol::RegisterUser& record = decoded->record;
  moderation::RegisterUserMessage message;
  message.user = record.user.to_string();
  message.password = std::move(record.password);
  if (record.email) message.email = record.email->to_string();
  if (record.level) message.level = record.level->to_string();
  message.raw = std::move(record.payload);
  moderation::RegisterUserCommand command;
  command.actor = relayed_actor(*sender, event);
  command.message = std::move(message);
  // Already applied where it was made: it reaches the other links as the broadcast it came in.
  command.pass_through = true;
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Consumed;
  auto registering = moderation::execute_register_user(std::move(*moderation), std::move(command));
  const moderation::OperatorCommandResult registered = co_await std::move(registering);
  co_return registered.outcome == moderation::ModerationOutcome::Applied ? LinkEventDisposition::Applied
                                                                         : LinkEventDisposition::Consumed;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_unregister(const LinkedCommandContext& context,
                                                             const LinkEvent& event) {
  auto decoded = protocol::decode_linked_unregister_user(event.message);
  if (!decoded) co_return LinkEventDisposition::CloseLink;
  auto sender = link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
  if (!sender) co_return link_events::disposition_of(sender.error());
  const protocol::UnregisterRequest& record = decoded->record;
  moderation::TargetUserCommand command;
  command.actor = relayed_actor(*sender, event);
  command.target = record.user.to_string();
  command.payload = record.payload.to_string();
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  auto unregistering = moderation::execute_unregister_command(std::move(*moderation), std::move(command));
  moderation::OperatorCommandResult unregistered = co_await std::move(unregistering);
  auto answering = answer_remote_actor(context, event, sender->name, std::move(unregistered.replies));
  co_await std::move(answering);
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
