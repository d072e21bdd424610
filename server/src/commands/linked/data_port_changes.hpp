#pragma once
// A user of a linked server changed the port its client takes transfers on (703 on the
// broadcast route): the remote-user directory keeps it, so that transfer requests to that user
// carry the right port. Never suspends in the directory; always ends applied.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

rt::Awaitable<link_events::LinkEventDisposition> apply_linked_data_port_change(const LinkedCommandContext& context,
                                                                               const link_events::LinkEvent& event);

inline constexpr std::string_view kDataPortChangeDegraded = "KORVANE_DATA_PORT_CHANGE_DEGRADED";

}  // namespace korvane::linked_commands
