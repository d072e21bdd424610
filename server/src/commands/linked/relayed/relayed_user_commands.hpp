#pragma once
// The commands a linked server relays for one of its users to take effect here as well: the ban
// commands, the channel commands and a few updates of the user. One entry checks them all
// before any command runs: most types count only on the broadcast route; the payload is the
// sender's name, one space and the client payload as the sender's client sent it; the sender
// must be a user the event's own link session reports, spelled as the directory spells it.
// A refusal there drops the event (Rejected) without a line.

#include <cstdint>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// Whether the type counts on any route (channel texts and invitations); every other type of
// this family counts only on the broadcast route.
bool relayed_on_any_route(std::uint16_t type);

// The ban commands (612, 614, 8116, 8117), whose client payload is one text.
bool is_relayed_ban_command(std::uint16_t type);

// The entry: route gate, split, sender lookup and identity, then the command of the type.
rt::Awaitable<link_events::LinkEventDisposition> apply_link_ban_or_channel_text(const LinkedCommandContext& context,
                                                                                const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
