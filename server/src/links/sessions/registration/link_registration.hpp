#pragma once
// The registration of a link whose handshake passed: on the locked link state, the reservation
// made before the handshake is checked to still be this link's, the peer name to be free and
// what the peer said of itself and its network to fit the topology; only then are the peer's
// link id and names recorded and the reservation replaced by a session record. Every check
// comes before every change, so a refused registration leaves the link state as it was. Silent:
// the caller ends the attempt.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link {

// What the link's own tasks get of its new session.
struct LinkSessionHandles {
  LinkOutboundReceiver outbound;  // the writer's queue
  std::shared_ptr<LinkSessionControlLock> control;
  rt::watch::Receiver<void> state_changes;  // subscribed when the session was made
  std::shared_ptr<LinkEgress> egress;
};

[[nodiscard]] std::optional<LinkSessionHandles> register_link_session(
    LinkState& state, const std::string& link_name, std::string_view peer_server_name, LinkGeneration generation,
    std::int32_t peer_link_id, LinkDirection direction, LinkClock::time_point now = LinkClock::now());

// The checks and records registration is made of, on the locked state's topology.
bool link_name_behind_other_peer(const LinkTopology& topology, const std::string& link_name);
bool peer_network_conflicts(const PendingLinkPeer& pending, std::int32_t peer_link_id, const std::string& link_name,
                            const LinkTopology& topology);
bool peer_link_id_fits(const LinkTopology& topology, const std::string& link_name, std::int32_t peer_link_id);
bool peer_names_fit(const LinkTopology& topology, const std::string& link_name, std::span<const std::string> names);
bool record_peer_link_id(LinkTopology& topology, const std::string& link_name, std::int32_t peer_link_id);
bool record_peer_names(LinkTopology& topology, const std::string& link_name, std::span<const std::string> names);

}  // namespace korvane::server_link
