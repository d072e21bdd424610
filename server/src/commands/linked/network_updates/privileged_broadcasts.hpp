#pragma once
// Wallops (627), announcements (628), cloak changes (652) and user modes (10203) that a user of
// another server gave and that every server applies for that user. The sender must be a user
// the delivering link reports, at the level the command needs; the command itself is applied by
// the moderation code that serves the local relays. Nothing is sent back or onward from here:
// an applied event travels on as the broadcast that carried it.

#include "commands/linked/linked_command_context.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "links/events/link_event.hpp"

namespace korvane::linked_commands {

// Applied once the sender passed and the command was taken (a 652 whatever the directory made of
// it); Rejected when a wallop or announcement was not delivered, a 652 does not decode or a user
// mode names a user the link no longer reports; a failed sender check answers as its error maps.
link_events::LinkEventDisposition apply_linked_privileged_broadcast(const LinkedCommandContext& context,
                                                                    const moderation::ModerationContext& moderation,
                                                                    const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
