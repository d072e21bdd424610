#pragma once
// A linked server's operator reading or setting this server's variables (8033, answered with
// one 8034 per line), and the lines of a linked server's variables for an operator here (8034).

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

rt::Awaitable<link_events::LinkEventDisposition> answer_remote_variable_request(const LinkedCommandContext& context,
                                                                                const link_events::LinkEvent& event);
rt::Awaitable<link_events::LinkEventDisposition> deliver_remote_variable_reply(const LinkedCommandContext& context,
                                                                               const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
