#pragma once
// One frame to one linked server, one flood to all of them, or one question about a link
// session, for callers that know nothing of the link state: each operation takes the runtime's
// link-state lock for one step and releases it before anything is queued. A runtime without a
// link identity is a link layer that is not running: sends drop their frame and report that
// nothing was sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "links/services/link_service_types.hpp"
#include "messages/links/ordered_change.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_services {

using server_link::LinkFrame;

// What a send along a route did.
enum class RouteSendResult : std::uint8_t {
  NotQueued = 0,        // no identity, no route, the session not synchronized or of another generation, closed
  Queued = 1,           // on the queue of the session that carries the route
  LockUnavailable = 2,  // the link state could not be locked (the runtime is going away)
};

// The frame as it is to the neighbour itself, in a relay envelope (8007) to a server behind it.
rt::Awaitable<RouteSendResult> send_frame_on_link_route_locked(server_link::LinkRuntime& runtime,
                                                               std::int32_t link_id, LinkGeneration generation,
                                                               LinkFrame frame);

// The frames in order along one route under one hold of the link-state lock, for a run of
// frames to one place (a search's results): Queued only when every one was; the first that is
// not stops the run.
rt::Awaitable<RouteSendResult> send_frames_on_link_route_locked(server_link::LinkRuntime& runtime,
                                                                std::int32_t link_id, LinkGeneration generation,
                                                                std::vector<LinkFrame> frames);

// The message in a flood envelope (8003) from this server to every synchronized session, each
// copy adapted to the session's kind. False only when the lock could not be taken; without an
// identity the message is dropped and the answer is true.
rt::Awaitable<bool> flood_link_message_locked(server_link::LinkRuntime& runtime, LinkFrame message);

// The message in a flood envelope (8003) from this server on the one session that carries the
// route to `link_id` under `generation`, and on no other: Queued, or NotQueued when there is no
// such synchronized session, it cannot take the frame or the envelope does not fit.
rt::Awaitable<RouteSendResult> flood_link_message_towards_locked(server_link::LinkRuntime& runtime,
                                                                 std::int32_t link_id, LinkGeneration generation,
                                                                 LinkFrame message);

// The text dialect of the session serving the link id under that generation: 0 CP932, 1
// UTF-8, 2 not known (also without such a session).
rt::Awaitable<std::uint8_t> query_link_session_text_dialect_locked(server_link::LinkRuntime& runtime,
                                                                   std::int32_t link_id, LinkGeneration generation);

// The link dialect (0 to 3) of the session with that generation; 255 without one.
inline constexpr std::uint8_t kNoSuchLinkSession = 255;
rt::Awaitable<std::uint8_t> query_link_session_link_dialect_locked(server_link::LinkRuntime& runtime,
                                                                   LinkGeneration generation);

// Whether the peer of the session of `generation` reads the network's order (it announced
// korvane-order1); false when no such session is serving.
rt::Awaitable<bool> query_link_session_reads_orders_locked(server_link::LinkRuntime& runtime,
                                                           server_link::LinkGeneration generation);

// The one route to the server an address text names ("host", "host:port" or "[v6]:port"),
// matched by the server's name without letter case and by its port.
enum class RouteLookupKind : std::uint8_t { Found = 0, None = 1, Ambiguous = 2, Unavailable = 3 };
struct RouteLookup {
  RouteLookupKind kind = RouteLookupKind::None;
  LinkRecipient route;  // set when found
  friend bool operator==(const RouteLookup&, const RouteLookup&) = default;
};
rt::Awaitable<RouteLookup> find_link_route_by_server_locked(server_link::LinkRuntime& runtime,
                                                            std::string address_text);

// "<first> <second>" (the first text is UTF-8 and encoded in CP932 here; the second is CP932
// already) as a message of the type: flooded when `flood` or when the recipients name two or
// more servers, sent along its route to a single one, nothing for none. A flooded message with
// an order goes as an ordered change (8140) to the peers that read one, and as itself to the
// others.
rt::Awaitable<LinkRelayResult> relay_message_to_linked_servers(server_link::LinkRuntime& runtime,
                                                               std::uint16_t type, std::string first,
                                                               std::string second_cp932,
                                                               std::vector<LinkRecipient> recipients, bool flood,
                                                               std::optional<protocol::ChangeOrder> order = {});

}  // namespace korvane::link_services
