#pragma once
// Relay envelopes (8007) on the frame loop's side: a message for one server of the network,
// passed one hop on along the route of its destination, or handled here when this server is
// the destination and it came along the route of its source. Also the relayed responses (8100)
// that answer this server's users, inside such an envelope or straight from a synchronized
// neighbour: one that reads well goes to the user-message router the service installs (without
// one it is accepted and dropped).

#include <cstdint>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

inline constexpr std::uint16_t kLinkRelayType = 8007;
inline constexpr std::uint16_t kLinkResponseType = 8100;

// What the relay handling needs of its frame loop.
struct RelayContext {
  LinkRuntime& runtime;
  const std::string& peer;  // the link name of the peer's session
  LinkGeneration generation = 0;
  std::int32_t own_link_id = 0;
  std::uint64_t max_payload_length = 0;
  const server_link_transport::LinkLogSink& log;
  std::int32_t peer_link_id = 0;  // the peer's own link id: the source of a response it sends itself
};

// Called with the link-state lock held: queues the unchanged envelope on the next hop towards
// its destination when the peer's session has the generation and is synchronized, the source is
// reached through the peer, and the destination through another synchronized neighbour with a
// queue. False when any of that fails.
[[nodiscard]] bool forward_relay_envelope(LinkState& state, const std::string& peer, LinkGeneration generation,
                                          std::int32_t source_link_id, std::int32_t destination_link_id,
                                          const LinkFrame& envelope, LinkClock::time_point now = LinkClock::now());

// Called with the link-state lock held: whether the peer's session has the generation, is
// synchronized, and is the neighbour through which the source is reached.
[[nodiscard]] bool is_canonical_relay_source(const LinkState& state, const std::string& peer,
                                             LinkGeneration generation, std::int32_t source_link_id);

// An 8007 from the peer: passed on (forward), handled here, or refused; a relay that cannot go on
// towards its destination ends the link.
rt::Awaitable<LinkFrameOutcome> handle_relay_envelope(RelayContext context, const LinkFrame& envelope);

// An 8100 straight from the peer, tagged with the peer's link id.
rt::Awaitable<LinkFrameOutcome> handle_direct_relayed_response(RelayContext context, const LinkFrame& response);

}  // namespace korvane::server_link
