#include "links/runtime/link_topology.hpp"

#include <algorithm>
#include <iterator>

namespace korvane::server_link {

void forget_link_server(LinkState& state, const std::string& name) {
  LinkTopology& topology = state.topology;
  if (const auto routed = topology.link_ids_by_peer.find(name); routed != topology.link_ids_by_peer.end()) {
    for (const auto id : routed->second) topology.server_name_by_link_id.erase(id);
    topology.link_ids_by_peer.erase(routed);
  }
  topology.names_by_peer.erase(name);
  topology.announced_ids_by_peer.erase(name);
}

void forget_link_server_id(LinkState& state, const std::string& name) {
  LinkTopology& topology = state.topology;
  const auto own = topology.alternate_link_id_by_peer_name.find(name);
  if (own == topology.alternate_link_id_by_peer_name.end()) return;
  const auto route = topology.server_name_by_link_id.find(own->second);
  if (route != topology.server_name_by_link_id.end() && route->second == name) {
    topology.server_name_by_link_id.erase(route);
  }
  topology.alternate_link_id_by_peer_name.erase(own);
}

void forget_link_server_names(LinkState& state, const std::string& name) {
  LinkTopology& topology = state.topology;
  const auto lowered = topology.lowered_names_by_peer.find(name);
  if (lowered == topology.lowered_names_by_peer.end()) return;
  for (const auto& server : lowered->second) {
    const auto owner = topology.peer_by_lowered_name.find(server);
    if (owner != topology.peer_by_lowered_name.end() && owner->second == name) {
      topology.peer_by_lowered_name.erase(owner);
    }
  }
  topology.lowered_names_by_peer.erase(lowered);
}

void forget_link_peer(LinkState& state, const std::string& name) {
  forget_link_server(state, name);
  forget_link_server_id(state, name);
  forget_link_server_names(state, name);
}

bool check_announced_link_ids(const LinkState& state, const std::string& name, std::span<const std::int32_t> ids) {
  const LinkTopology& topology = state.topology;
  if (!topology.claimed_peer_names.contains(name)) return false;
  const auto routed = topology.link_ids_by_peer.find(name);
  return std::all_of(ids.begin(), ids.end(), [&](std::int32_t id) {
    const auto route = topology.server_name_by_link_id.find(id);
    if (route == topology.server_name_by_link_id.end()) return true;
    return route->second == name && routed != topology.link_ids_by_peer.end() && routed->second.contains(id);
  });
}

bool prepare_peer_topology(LinkState& state, const std::string& neighbour, std::span<const std::int32_t> ids,
                           std::span<const std::string> names, std::span<const std::string> previous_names) {
  if (ids.size() != names.size()) return false;
  LinkTopology& topology = state.topology;
  for (const auto& previous : previous_names) {
    if (previous == neighbour) continue;
    std::erase_if(topology.server_name_by_link_id, [&](const auto& route) { return route.second == previous; });
    forget_link_peer(state, previous);
  }
  if (!check_announced_link_ids(state, neighbour, ids)) return false;
  topology.announced_ids_by_peer[neighbour] = std::set<std::int32_t>(ids.begin(), ids.end());
  topology.names_by_peer[neighbour] = std::set<std::string>(names.begin(), names.end());
  return true;
}

}  // namespace korvane::server_link
