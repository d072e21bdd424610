#include "links/sessions/registration/link_registration.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "ascii_case.hpp"
#include "links/runtime/link_topology.hpp"

namespace korvane::server_link {
namespace {

// Free for a new session: no record, or only a displaced one.
bool session_slot_free(const LinkState& state, const std::string& link_name) {
  const auto session = state.sessions.find(link_name);
  return session == state.sessions.end() || session->second.state == LinkSessionState::Displaced;
}

}  // namespace

bool link_name_behind_other_peer(const LinkTopology& topology, const std::string& link_name) {
  return std::ranges::any_of(topology.names_by_peer,
                             [&](const auto& entry) { return entry.second.contains(link_name); });
}

bool peer_network_conflicts(const PendingLinkPeer& pending, std::int32_t peer_link_id, const std::string& link_name,
                            const LinkTopology& topology) {
  if (!pending.peer_network) return false;
  const PendingPeerNetwork& network = *pending.peer_network;
  if (network.peer_link_id != peer_link_id) return true;
  for (const std::uint32_t id : network.link_ids) {
    const auto signed_id = static_cast<std::int32_t>(id);
    if (signed_id == network.own_link_id) return true;
    const auto route = topology.server_name_by_link_id.find(signed_id);
    if (route != topology.server_name_by_link_id.end() && route->second != link_name) return true;
  }
  return false;
}

bool peer_link_id_fits(const LinkTopology& topology, const std::string& link_name, std::int32_t peer_link_id) {
  if (!topology.claimed_peer_names.contains(link_name)) return false;
  const auto own = topology.link_id_by_peer_name.find(link_name);
  if (own != topology.link_id_by_peer_name.end()) return own->second == peer_link_id;
  const auto route = topology.server_name_by_link_id.find(peer_link_id);
  return route == topology.server_name_by_link_id.end() || route->second == link_name;
}

bool peer_names_fit(const LinkTopology& topology, const std::string& link_name, std::span<const std::string> names) {
  return std::ranges::all_of(names, [&](const std::string& name) {
    const auto owner = topology.peer_by_lowered_name.find(encoding::ascii_lowercase(name));
    return owner == topology.peer_by_lowered_name.end() || owner->second == link_name;
  });
}

bool record_peer_link_id(LinkTopology& topology, const std::string& link_name, std::int32_t peer_link_id) {
  if (!peer_link_id_fits(topology, link_name, peer_link_id)) return false;
  if (topology.link_id_by_peer_name.contains(link_name)) return true;
  const auto previous = topology.alternate_link_id_by_peer_name.find(link_name);
  if (previous != topology.alternate_link_id_by_peer_name.end()) {
    topology.server_name_by_link_id.erase(previous->second);
    topology.alternate_link_id_by_peer_name.erase(previous);
  }
  topology.alternate_link_id_by_peer_name[link_name] = peer_link_id;
  topology.server_name_by_link_id[peer_link_id] = link_name;
  return true;
}

bool record_peer_names(LinkTopology& topology, const std::string& link_name, std::span<const std::string> names) {
  if (!peer_names_fit(topology, link_name, names)) return false;
  const auto previous = topology.lowered_names_by_peer.find(link_name);
  if (previous != topology.lowered_names_by_peer.end()) {
    for (const std::string& name : previous->second) topology.peer_by_lowered_name.erase(name);
    topology.lowered_names_by_peer.erase(previous);
  }
  std::set<std::string> lowered;
  for (const std::string& name : names) lowered.insert(encoding::ascii_lowercase(name));
  for (const std::string& name : lowered) topology.peer_by_lowered_name[name] = link_name;
  topology.lowered_names_by_peer[link_name] = std::move(lowered);
  return true;
}

std::optional<LinkSessionHandles> register_link_session(LinkState& state, const std::string& link_name,
                                                        std::string_view peer_server_name, LinkGeneration generation,
                                                        std::int32_t peer_link_id, LinkDirection direction,
                                                        LinkClock::time_point now) {
  const auto pending = state.pending_peers.find(link_name);
  if (pending == state.pending_peers.end()) return std::nullopt;
  if (pending->second.generation != generation || pending->second.direction != direction) return std::nullopt;
  LinkTopology& topology = state.topology;
  if (!topology.claimed_peer_names.contains(link_name)) return std::nullopt;
  if (link_name_behind_other_peer(topology, link_name) || !session_slot_free(state, link_name)) return std::nullopt;
  const std::vector<std::string> names = pending->second.peer_network
                                             ? pending->second.peer_network->server_names
                                             : std::vector<std::string>{std::string(peer_server_name)};
  if (peer_network_conflicts(pending->second, peer_link_id, link_name, topology)) return std::nullopt;
  if (!peer_link_id_fits(topology, link_name, peer_link_id)) return std::nullopt;
  if (!peer_names_fit(topology, link_name, names)) return std::nullopt;

  // Every check passed: the records below cannot fail.
  (void)record_peer_link_id(topology, link_name, peer_link_id);
  (void)record_peer_names(topology, link_name, names);
  forget_link_server(state, link_name);

  auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
  LinkSession session = new_link_session(generation, std::move(sender), now);
  LinkSessionHandles handles{.outbound = std::move(receiver),
                             .control = session.control,
                             .state_changes = session.state_signal.subscribe(),
                             .egress = session.egress};
  // A displaced record of the same name goes with everything it still held.
  state.sessions.insert_or_assign(link_name, std::move(session));
  state.pending_peers.erase(link_name);
  return handles;
}

}  // namespace korvane::server_link
