#pragma once
// Operator and account commands a linked server relays for one of its users, applied here with
// that user as the actor: another user's data port (613) or link speed (625), the sender's own
// password (701) and another user's password (753). Replies to the remote actor are dropped;
// nothing is sent onward: the broadcast that carried the command travels on when the event ends
// applied.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"
#include "wire_message.hpp"

namespace korvane::linked_commands {

// 613, 625, 701 and 753 on the broadcast route; any other type ends applied with nothing done.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_account_command(const LinkedCommandContext& context,
                                                                               const link_events::LinkEvent& event);

// 701: the directory copy of the sender's credential takes the new password; the account of
// that name here takes it only when the credential the link reported for the sender before the
// change is the account's own link credential. Always applied.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_own_password(const LinkedCommandContext& context,
                                                                            const link_events::LinkEvent& event);

// The message in a buffer of its own. A decoder of a message that carries a password wipes the
// password where it read it, and the frame a broadcast came in is the one the link session
// passes on to the other links once the event is applied: decode such a message from a copy.
protocol::WireMessage private_copy(const protocol::WireMessage& message);

inline constexpr std::string_view kPasswordChangeDegraded = "KORVANE_PASSWORD_CHANGE_DEGRADED";

}  // namespace korvane::linked_commands
