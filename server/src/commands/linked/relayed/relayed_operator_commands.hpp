#pragma once
// The operator commands on one user that a linked server relays as broadcasts: a level change
// (606), a kill (610) and a nuke (611). Each checks its sender against the directory (a
// Moderator or above), reads the client payload as the client message of its type and runs the
// operation this server's own operators use, with the remote sender as the actor; the sender
// gets no replies, and once the sender passed its check the event ends applied whatever the
// operation did, so that the broadcast travels on.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// A failed sender check ends the event as the check's error says, without a line; a client
// payload that is not a level change (fewer than two arguments) does nothing.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_level_change(const LinkedCommandContext& context,
                                                                            const link_events::LinkEvent& event);

// The target's sessions here end with the kill notice; a target on another server is ended by
// that server, which the broadcast reaches.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_kill(const LinkedCommandContext& context,
                                                                    const link_events::LinkEvent& event);

// The target's sessions here end with the nuke notice and its registered account here, if any,
// is retired.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_nuke(const LinkedCommandContext& context,
                                                                    const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
