#include "commands/linked/relayed/relayed_commands.hpp"

#include <memory>
#include <utility>

namespace korvane::linked_commands {

std::optional<moderation::ModerationContext> linked_moderation_context(const LinkedCommandContext& context) {
  if (!context.moderation) return std::nullopt;
  const std::shared_ptr<const moderation::ModerationContext> made = context.moderation();
  if (!made) return std::nullopt;
  return *made;
}

operator_standing::ActorOrigin relayed_origin(const link_events::BroadcastSender& sender) {
  // The directory keeps a user's server as its server id and the reporting session as its link.
  return operator_standing::ActorOrigin{.server_id = static_cast<remote_user_directory::ServerId>(sender.link_id),
                                        .link = sender.generation};
}

moderation::ModerationActor relayed_actor(const link_events::BroadcastSender& sender,
                                          const link_events::LinkEvent& event) {
  return moderation::ModerationActor{.session = std::nullopt,
                                     .origin = relayed_origin(sender),
                                     .level = sender.level,
                                     .name = sender.name,
                                     .reply_route = std::nullopt,
                                     .utf8 = link_events::is_utf8(event)};
}

std::expected<link_events::BroadcastSender, link_events::SenderCheckError> relayed_sender(
    const LinkedCommandContext& context, const link_events::LinkEvent& event) {
  return link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
}

std::string_view relayed_client_payload(const link_events::LinkEvent& event) {
  const auto split = link_events::split_sender(event.message.payload.view());
  return split ? split->arguments : std::string_view();
}

}  // namespace korvane::linked_commands
