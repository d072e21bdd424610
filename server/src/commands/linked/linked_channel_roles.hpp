#pragma once
// Channel operator status and voices a linked server relays for one of its users: given or taken
// (10204, 10205 operator; 10211, 10212 voice) for one or more users of a channel. The change goes
// through the channel list as a user here would make it; for every target it took effect on, the
// operators here are told of an operator change, and a target here is told as its standing in
// the channel says. Nothing goes back to the sender, whose server is elsewhere.

#include <cstdint>
#include <optional>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/broadcast_sender.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

bool is_relayed_channel_role_change(std::uint16_t type);

// `client_payload` is the command's own payload (after the sender), in the link's encoding.
// Rejected when a name does not decode, a lookup fails or the channel list's job fails; Applied
// otherwise, refused targets included. With `order` (an ordered change), a target whose own
// order is greater keeps its status; without one the change is the newest.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_channel_role_change(
    const LinkedCommandContext& context, link_events::BroadcastSender sender, std::uint16_t type,
    std::string client_payload, bool utf8, bool sender_cloaked, std::optional<protocol::ChangeOrder> order);

}  // namespace korvane::linked_commands
