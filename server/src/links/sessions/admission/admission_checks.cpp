#include "links/sessions/admission/admission_checks.hpp"

#include <algorithm>
#include <utility>

#include "ascii_case.hpp"
#include "links/runtime/link_sends.hpp"

namespace korvane::server_link {
bans::IpAddress peer_in_ipv4_form(const bans::IpAddress& address) {
  using Family = bans::IpAddress::Family;
  if (address.family != Family::V6) return address;
  const auto& b = address.bytes;
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t byte) { return byte == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  if (!mapped) return address;
  bans::IpAddress v4{.family = Family::V4, .bytes = {}};
  std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
  return v4;
}

const server_link_persistence::LinkTarget* find_link_peer(
    std::span<const server_link_persistence::LinkTarget> configured, std::string_view host, std::uint16_t port) {
  const auto found = std::ranges::find_if(configured, [&](const auto& target) {
    return target.port == port && encoding::equal_ignoring_ascii_case(target.hostname, host);
  });
  return found == configured.end() ? nullptr : &*found;
}

bool hello_names_overlap(const LinkServerDirectory& directory, std::span<const std::string> names) {
  const auto named = [&](const ServerAnnouncement& announcement) {
    return std::ranges::any_of(names, [&](const std::string& name) {
      return encoding::equal_ignoring_ascii_case(name, announcement.server_name);
    });
  };
  for (const auto& [peer, entry] : directory.direct_servers) {
    if (named(entry.announcement)) return true;
  }
  for (const auto& [peer, announcements] : directory.servers_via) {
    if (std::ranges::any_of(announcements, named)) return true;
  }
  return false;
}

bool reserve_admitted_peer(LinkState& state, const std::string& link_name, LinkGeneration generation,
                           const server_link_transport::LinkHello& hello, std::int32_t own_link_id) {
  std::optional<PendingLinkPeer> set_aside;
  if (own_link_id < hello.link_id) {
    const auto own = state.pending_peers.find(link_name);
    if (own != state.pending_peers.end() && own->second.direction == LinkDirection::Outbound) {
      set_aside = std::move(own->second);
      state.pending_peers.erase(own);
    }
  }
  const LinkTopology& topology = state.topology;
  const auto fits = [&] {
    if (!peer_name_is_claimable(state, link_name)) return false;
    if (const auto own = topology.link_id_by_peer_name.find(link_name); own != topology.link_id_by_peer_name.end()) {
      if (own->second != hello.link_id) return false;
    } else if (const auto route = topology.server_name_by_link_id.find(hello.link_id);
               route != topology.server_name_by_link_id.end() && route->second != link_name) {
      return false;
    }
    for (const std::string& name : hello.server_names) {
      const auto owner = topology.peer_by_lowered_name.find(encoding::ascii_lowercase(name));
      if (owner != topology.peer_by_lowered_name.end() && owner->second != link_name) return false;
    }
    return std::ranges::none_of(hello.link_ids, [&](std::int32_t id) {
      if (id == own_link_id) return true;
      const auto route = topology.server_name_by_link_id.find(id);
      return route != topology.server_name_by_link_id.end() && route->second != link_name;
    });
  };
  if (!fits()) {
    if (set_aside) state.pending_peers.insert_or_assign(link_name, std::move(*set_aside));
    return false;
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(hello.link_ids.size());
  for (const std::int32_t id : hello.link_ids) ids.push_back(static_cast<std::uint32_t>(id));
  state.pending_peers.insert_or_assign(
      link_name, PendingLinkPeer{.peer_network = PendingPeerNetwork{.peer_link_id = hello.link_id,
                                                                    .own_link_id = own_link_id,
                                                                    .link_ids = std::move(ids),
                                                                    .server_names = hello.server_names},
                                 .generation = generation,
                                 .direction = LinkDirection::Inbound});
  return true;
}

}  // namespace korvane::server_link
