#pragma once
// Pings between servers: a linked user pinging this server (750), and the ping of every linked
// server (10120), which this server echoes for a neighbour and reports when its own comes back.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

rt::Awaitable<link_events::LinkEventDisposition> answer_linked_server_ping(const LinkedCommandContext& context,
                                                                           const link_events::LinkEvent& event);
rt::Awaitable<link_events::LinkEventDisposition> apply_ping_all_echo(const LinkedCommandContext& context,
                                                                     const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
