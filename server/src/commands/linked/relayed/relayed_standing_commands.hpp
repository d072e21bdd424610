#pragma once
// A linked server's operator muzzling or unmuzzling (622, 623), registering (10200) or
// unregistering (8124) a user, applied here by the operations a local operator uses, with the
// relayed sender as the actor. Nothing is sent onward: the broadcast that carried the command
// travels on when the event ends applied.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// 622, 623: applied once the sender passed its check, whatever the muzzle did.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_muzzle(const LinkedCommandContext& context,
                                                                      const link_events::LinkEvent& event);

// 10200: applied when the account was registered here; consumed (the broadcast stops here) for
// every refusal or failure; close link when the payload names no sender or user.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_registration(const LinkedCommandContext& context,
                                                                            const link_events::LinkEvent& event);

// 8124: applied once the sender passed its check. A name neither registered nor online is
// answered "No such user" through the link, while the link still reports the sender.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_unregister(const LinkedCommandContext& context,
                                                                          const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
