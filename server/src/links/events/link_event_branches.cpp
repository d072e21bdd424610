#include "links/events/link_event_branches.hpp"

#include <utility>

namespace korvane::link_events {

// A family this server does not apply yet: nothing happens here, and a broadcast goes on.
#define KORVANE_UNAPPLIED_BRANCH(name)                                                  \
  rt::Awaitable<LinkEventDisposition> LinkEventBranches::name(const LinkEvent&) {       \
    co_return LinkEventDisposition::Applied;                                             \
  }

KORVANE_UNAPPLIED_BRANCH(private_message)
KORVANE_UNAPPLIED_BRANCH(browse_request)
KORVANE_UNAPPLIED_BRANCH(search_results)
KORVANE_UNAPPLIED_BRANCH(relayed_peer_request)
KORVANE_UNAPPLIED_BRANCH(queue_limit_relay)
KORVANE_UNAPPLIED_BRANCH(direct_browse_relay)
KORVANE_UNAPPLIED_BRANCH(server_ping)
KORVANE_UNAPPLIED_BRANCH(ping_all_echo)
KORVANE_UNAPPLIED_BRANCH(remote_variable_request)
KORVANE_UNAPPLIED_BRANCH(remote_variable_reply)
KORVANE_UNAPPLIED_BRANCH(relayed_user_command)
KORVANE_UNAPPLIED_BRANCH(channel_invitation)
KORVANE_UNAPPLIED_BRANCH(channel_flood_muzzle)
KORVANE_UNAPPLIED_BRANCH(channel_member_mark)
KORVANE_UNAPPLIED_BRANCH(registered_account)
KORVANE_UNAPPLIED_BRANCH(block_list_update)
KORVANE_UNAPPLIED_BRANCH(relayed_operator_command)
KORVANE_UNAPPLIED_BRANCH(relayed_muzzle)
KORVANE_UNAPPLIED_BRANCH(relayed_nuke)
KORVANE_UNAPPLIED_BRANCH(relayed_unregister)
KORVANE_UNAPPLIED_BRANCH(relayed_registration)
KORVANE_UNAPPLIED_BRANCH(privileged_broadcast)
KORVANE_UNAPPLIED_BRANCH(offline_message_event)
KORVANE_UNAPPLIED_BRANCH(data_port_change)
KORVANE_UNAPPLIED_BRANCH(linked_user_update)
KORVANE_UNAPPLIED_BRANCH(search_request)

#undef KORVANE_UNAPPLIED_BRANCH

rt::Awaitable<void> LinkEventBranches::linked_ban_record(std::uint16_t, std::string) { co_return; }

}  // namespace korvane::link_events
