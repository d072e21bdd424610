#include "links/sessions/admission/admission_checks.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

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

namespace {

using Refusal = ReservationRefusal;

// Why the name cannot be claimed now; none when it can (peer_name_is_claimable, told apart).
std::optional<Refusal> claim_refusal(const LinkState& state, const std::string& link_name) {
  if (!state.topology.claimed_peer_names.contains(link_name)) return Refusal::NotClaimed;
  switch (peer_name_in_use(state, link_name)) {
    case 0: return std::nullopt;
    case 2: return Refusal::BehindOtherPeer;
    default: return state.pending_peers.contains(link_name) ? Refusal::NameReserved : Refusal::SessionLive;
  }
}

// Why the hello does not fit the topology under the name; none when it does.
std::optional<Refusal> topology_refusal(const LinkTopology& topology, const std::string& link_name,
                                        const server_link_transport::LinkHello& hello, std::int32_t own_link_id) {
  if (const auto own = topology.link_id_by_peer_name.find(link_name); own != topology.link_id_by_peer_name.end()) {
    if (own->second != hello.link_id) return Refusal::LinkIdDiffers;
  } else if (const auto route = topology.server_name_by_link_id.find(hello.link_id);
             route != topology.server_name_by_link_id.end() && route->second != link_name) {
    return Refusal::LinkIdRoutedElsewhere;
  }
  for (const std::string& name : hello.server_names) {
    const auto owner = topology.peer_by_lowered_name.find(encoding::ascii_lowercase(name));
    if (owner != topology.peer_by_lowered_name.end() && owner->second != link_name) return Refusal::ServerNameTaken;
  }
  for (const std::int32_t id : hello.link_ids) {
    if (id == own_link_id) return Refusal::OwnLinkIdListed;
    const auto route = topology.server_name_by_link_id.find(id);
    if (route != topology.server_name_by_link_id.end() && route->second != link_name) {
      return Refusal::ListedIdRoutedElsewhere;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view reservation_refusal_word(ReservationRefusal refusal) {
  static constexpr std::string_view kWords[] = {
      "server-name-linked", "not-claimed",       "behind-other-peer",  "name-reserved",
      "session-live",       "link-id-differs",   "link-id-routed-elsewhere",
      "server-name-taken",  "own-link-id-listed", "listed-id-routed-elsewhere",
  };
  static_assert(std::size(kWords) == static_cast<std::size_t>(ReservationRefusal::ListedIdRoutedElsewhere) + 1);
  return kWords[static_cast<std::size_t>(refusal)];
}

std::expected<void, ReservationRefusal> reserve_admitted_peer(LinkState& state, const std::string& link_name,
                                                              LinkGeneration generation,
                                                              const server_link_transport::LinkHello& hello,
                                                              std::int32_t own_link_id) {
  std::optional<PendingLinkPeer> set_aside;
  if (own_link_id < hello.link_id) {
    const auto own = state.pending_peers.find(link_name);
    if (own != state.pending_peers.end() && own->second.direction == LinkDirection::Outbound) {
      set_aside = std::move(own->second);
      state.pending_peers.erase(own);
    }
  }
  std::optional<Refusal> refused = claim_refusal(state, link_name);
  if (!refused) refused = topology_refusal(state.topology, link_name, hello, own_link_id);
  if (refused) {
    if (set_aside) state.pending_peers.insert_or_assign(link_name, std::move(*set_aside));
    return std::unexpected(*refused);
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
  return {};
}

}  // namespace korvane::server_link
