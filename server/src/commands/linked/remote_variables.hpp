#pragma once
// A linked server's operator reading or setting this server's variables (8033, answered with
// one 8034 per line), and the lines of a linked server's variables for an operator here (8034).

#include "commands/linked/linked_command_context.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"
#include "settings/legacy_config_vars/server_variables/server_variable_requests.hpp"

namespace korvane::linked_commands {

// 8033 on any route: the request of a user this link session reports; every reply line goes
// back as one 8034 along the route of the event's server, in order. Consumed on every path.
rt::Awaitable<link_events::LinkEventDisposition> answer_remote_variable_request(const LinkedCommandContext& context,
                                                                                const link_events::LinkEvent& event);

// A routed 8034: the line reaches every session here of the operator it names, as a server
// notice (place "1") or in the channel the place names. Consumed on every path.
rt::Awaitable<link_events::LinkEventDisposition> deliver_remote_variable_reply(const LinkedCommandContext& context,
                                                                               const link_events::LinkEvent& event);

// The operators who follow configuration changes are told of a changed variable, whichever
// request changed it.
void announce_variable_change(const operator_notices::NoticeDeliveryContext& notices,
                              legacy_config_vars::ConfigVariableChange change);

}  // namespace korvane::linked_commands
