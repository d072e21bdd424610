#pragma once
// What a linked server relays between its users and users here: private messages, download
// requests and accepts, queue-limit notices and direct-browse requests.

#include <memory>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::queue_limit {
struct QueueLimitRelayContext;
}

namespace korvane::linked_commands {

// A queue-limit relay's reach over this server's users, its linked servers' and their return
// routes, for a requester here or behind a link; the caller adds its texts and line writer.
std::shared_ptr<queue_limit::QueueLimitRelayContext> queue_limit_reach(
    const runtime_bootstrap::SessionRuntimeContext& server);

// 205 on a routed event.
rt::Awaitable<link_events::LinkEventDisposition> apply_private_message_from_link(const LinkedCommandContext& context,
                                                                                 const link_events::LinkEvent& event);
// 203, 500, 608, 609.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_peer_request(const LinkedCommandContext& context,
                                                                            const link_events::LinkEvent& event);
// 619.
rt::Awaitable<link_events::LinkEventDisposition> apply_queue_limit_relay(const LinkedCommandContext& context,
                                                                         const link_events::LinkEvent& event);
// 640, 641.
rt::Awaitable<link_events::LinkEventDisposition> apply_direct_browse_relay(const LinkedCommandContext& context,
                                                                           const link_events::LinkEvent& event);

// Gives the link runtime the router of the user deliveries addressed to this server's users,
// over a clone of the server's context.
void install_linked_user_router(const std::shared_ptr<server_link::LinkRuntime>& link_runtime,
                                const LinkedCommandContext& base);

}  // namespace korvane::linked_commands
