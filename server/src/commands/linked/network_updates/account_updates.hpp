#pragma once
// A registered account a linked server sent as a change (8020): read in the dialect of the link
// session that carried it, with the recovery-address tail when that link speaks this server's
// own dialect, and handed to the account synchronisation, which stores it under the link
// settings' gate and carries it over to the user's sessions here.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// CloseLink for a relayed 8020 or one whose text encoding is not known; Rejected when it does
// not decode or the store failed; Applied for an account taken from the broadcast route, which
// travels on; Consumed otherwise.
rt::Awaitable<link_events::LinkEventDisposition> apply_linked_account_update(const LinkedCommandContext& context,
                                                                           const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
