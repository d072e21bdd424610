#pragma once
// The channel commands a linked server relays for one of its users: channel text (402, 403), an
// emote (824), the channel wallop (10208), the operator emote (8118), the topic (410), the
// minimum level (823), the member limit (826), the modes (10209), a kick (829) and the channel's
// bans (422 add, 423 remove, 424 clear, 8111 a user's address). Each is decoded and handed,
// with the sender as the directory has it, to the channel changes; the answer is the event's
// disposition: Applied, or Rejected for a message that is malformed, names a channel the sender's
// server has not reported it in (text and emotes), or that the channel refused.

#include <cstdint>
#include <string>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "links/events/broadcast_sender.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_channels {

bool is_relayed_channel_command(std::uint16_t type);

// `client_payload` is the relayed command's own payload (what follows the sender's name), in the
// link's encoding (UTF-8 when `utf8`); `order` the change's when it came as an ordered change.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_channel_command(
    LinkChannelContext context, link_events::BroadcastSender sender, std::uint16_t type, std::string client_payload,
    bool utf8, std::optional<protocol::ChangeOrder> order = std::nullopt);

}  // namespace korvane::linked_channels
