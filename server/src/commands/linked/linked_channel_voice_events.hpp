#pragma once
// Which channel members of linked servers hold a voice (8009) or channel operator status
// (8010), as the servers tell each other when such a member joins and as corrections. The
// change goes through the channel list on the blocking pool (stored first for a registered
// channel); a new voice of a member here is told to the channel's operators here and on linked
// servers ("Server <origin> gave ...") and to the member itself, a new operator to the members
// here. A take asked for a member that holds the mark here changes nothing; when the event asks
// for a correction, this server answers that the member does hold it: for a voice towards the
// event's origin only, for operator status to every linked server.
//
// Applied when the change was made, was not needed or was answered; Rejected when the message
// is malformed, a text does not decode, the channel or member is not known, the change does not
// apply (a channel that is not moderated, a target in neither the channel here nor its
// server's report), a step failed, or a voice correction could not be sent.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// 8009 and 8010, on any route.
rt::Awaitable<link_events::LinkEventDisposition> apply_link_channel_member_mark(const LinkedCommandContext& context,
                                                                               const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
