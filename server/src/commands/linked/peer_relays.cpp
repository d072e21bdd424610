#include "commands/linked/peer_relays.hpp"

namespace korvane::linked_commands {

// Not applied here yet: a broadcast goes on to the other links.
rt::Awaitable<link_events::LinkEventDisposition> apply_private_message_from_link(const LinkedCommandContext&,
                                                                                 const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Applied;
}

rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_peer_request(const LinkedCommandContext&,
                                                                            const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Applied;
}

rt::Awaitable<link_events::LinkEventDisposition> apply_queue_limit_relay(const LinkedCommandContext&,
                                                                         const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Applied;
}

rt::Awaitable<link_events::LinkEventDisposition> apply_direct_browse_relay(const LinkedCommandContext&,
                                                                           const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
