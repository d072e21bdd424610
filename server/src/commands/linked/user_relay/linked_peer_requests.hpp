#pragma once
// Requests that users of linked servers send to users here, relayed as the sender's name and
// the client form of the message: download requests and answers (203, 500, 608, 609), queue
// limits (619) and direct browses (640, 641). Each entry checks that the sender is known through
// the link the request came over, with the same spelling and the same link session, and hands
// the request to the relay a local sender's request runs through, with the sender as a linked
// requester.

#include <memory>

#include "commands/direct_browse/direct_browse_relay.hpp"
#include "commands/queue_limit/queue_limit_relay.hpp"
#include "commands/transfers/relay/transfer_relay.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_user_relay {

struct LinkedPeerRequestContext {
  p2p_transfer::TransferRelayContext transfers;
  std::shared_ptr<const queue_limit::QueueLimitRelayContext> queue_limits;
  direct_browse::DirectBrowseRelayContext direct_browses;
};

// On the broadcast route, or from a sender whose spelling or server differs from the one the
// link announced: CloseLink. Unreadable, from a sender not known or known through another link
// session, or refused by the relay: Rejected. Otherwise Applied.
rt::Awaitable<link_events::LinkEventDisposition> apply_linked_transfer_request(const LinkedPeerRequestContext& context,
                                                                               const link_events::LinkEvent& event);
rt::Awaitable<link_events::LinkEventDisposition> apply_linked_queue_limit(const LinkedPeerRequestContext& context,
                                                                          const link_events::LinkEvent& event);
rt::Awaitable<link_events::LinkEventDisposition> apply_linked_direct_browse(const LinkedPeerRequestContext& context,
                                                                            const link_events::LinkEvent& event);

}  // namespace korvane::linked_user_relay
