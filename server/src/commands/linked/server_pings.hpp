#pragma once
// Pings between servers: a linked user pinging this server (750), and the ping of every linked
// server (10120), which this server echoes for a neighbour and reports when its own comes back.

#include <cstdint>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// The operators who follow ping replies: the PING user-mode category.
inline constexpr std::uint64_t kPingNoticeCategory = 0x2000000;

// A routed 750 from a user of a linked server: its arguments go back to that user unchanged,
// through the link that reports it. Consumed on every path.
rt::Awaitable<link_events::LinkEventDisposition> answer_linked_server_ping(const LinkedCommandContext& context,
                                                                           const link_events::LinkEvent& event);

// A 10120: a neighbour's own ping goes back unchanged on its link; this server's own, come
// back, is reported to the user who asked, or to the PING operators when nobody asked.
rt::Awaitable<link_events::LinkEventDisposition> apply_ping_all_echo(const LinkedCommandContext& context,
                                                                     const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
