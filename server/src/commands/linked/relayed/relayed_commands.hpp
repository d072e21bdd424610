#pragma once
// What every operator command a linked server relays for one of its users has in common. The
// actor is that remote user: no session here, bound to the link session that reports it, with
// the name and level the remote-user directory holds. The command runs the same operation, in
// the same moderation context, as this server's own operators' commands, and whatever that
// operation would answer its actor is dropped: nothing goes back over the link. The command
// travels on only as the broadcast that carried it, which the link session passes on when the
// event ends applied; the operations send nothing to the links for such an actor.

#include <expected>
#include <optional>
#include <string_view>

#include "commands/linked/linked_command_context.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "links/events/broadcast_sender.hpp"

namespace korvane::linked_commands {

// A copy of the moderation context this server's commands run in; none while command execution
// is not made yet (or is gone).
std::optional<moderation::ModerationContext> linked_moderation_context(const LinkedCommandContext& context);

// Where the remote-user directory binds the sender: the event's server and link session.
operator_standing::ActorOrigin relayed_origin(const link_events::BroadcastSender& sender);

// The sender as the actor of a moderation operation: no session and no reply route (its replies
// go nowhere), the origin above, the directory's level and name, and the texts of its command in
// the link's encoding.
moderation::ModerationActor relayed_actor(const link_events::BroadcastSender& sender,
                                          const link_events::LinkEvent& event);

// The sender of a broadcast operator command checked against the directory (the level its type
// needs included), or why the check failed (`disposition_of` gives how the event ends).
std::expected<link_events::BroadcastSender, link_events::SenderCheckError> relayed_sender(
    const LinkedCommandContext& context, const link_events::LinkEvent& event);

// The client payload of a relayed command: everything after the sender's name and its space;
// empty when there is no space.
std::string_view relayed_client_payload(const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
