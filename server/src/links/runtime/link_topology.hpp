#pragma once
// The small operations on the topology maps that run under the link-state lock: forgetting a
// peer (the servers behind it, its own link id, its announced names), checking the ids a peer
// announces, and applying a peer's announcement of the servers behind it.

#include <cstdint>
#include <span>
#include <string>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link {

// The peer's routed ids and their routes, its reachable names and its announced ids.
void forget_link_server(LinkState& state, const std::string& name);
// The peer's alternate own id, and its route while that still names the peer.
void forget_link_server_id(LinkState& state, const std::string& name);
// The peer's lower-cased announced names and the reverse entries that point at it.
void forget_link_server_names(LinkState& state, const std::string& name);
// All three, in that order.
void forget_link_peer(LinkState& state, const std::string& name);

// True when the name is claimed and every id is unrouted or routed to it (and in its set).
bool check_announced_link_ids(const LinkState& state, const std::string& name, std::span<const std::int32_t> ids);

// A peer's announcement of the servers behind it: the previous names' topology is forgotten,
// then the ids are checked and recorded with the names. False, recording nothing, when the
// lists differ in length or the check fails (the forgetting stays).
bool prepare_peer_topology(LinkState& state, const std::string& neighbour, std::span<const std::int32_t> ids,
                           std::span<const std::string> names, std::span<const std::string> previous_names);

}  // namespace korvane::server_link
