#pragma once
// The checks of link admission that need no connection: the network build, the configured
// linked server a hello names, the address check and the reservation on the locked link state.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "links/persistence/linked_server_repository.hpp"
#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_state.hpp"
#include "links/transport/link_handshake.hpp"
#include "network/host_resolution/host_resolution.hpp"

namespace korvane::server_link {

// The configured linked server whose host equals the hello's without ASCII case and whose port
// equals its port.
const server_link_persistence::LinkTarget* find_link_peer(
    std::span<const server_link_persistence::LinkTarget> configured, std::string_view host, std::uint16_t port);

// A caller's address as the address check compares it: an IPv4-mapped IPv6 address as the IPv4
// address it carries, any other address as it is.
bans::IpAddress peer_in_ipv4_form(const bans::IpAddress& address);

// Whether a hello name is already the server name (T3) of a server this one links to, directly
// or through another link (ASCII case ignored).
bool hello_names_overlap(const LinkServerDirectory& directory, std::span<const std::string> names);

// Why a proven caller was not reserved, in the order the checks run; the word names it in the
// line that tells the refusal.
enum class ReservationRefusal : std::uint8_t {
  ServerNameLinked,         // a hello name is already linked here (directly or behind a link)
  NotClaimed,               // no configured row claims the link name
  BehindOtherPeer,          // the name is reached through another peer
  NameReserved,             // a reservation (an admission's or this server's own dial) holds it
  SessionLive,              // a session of the name that is not displaced holds it
  LinkIdDiffers,            // the name's recorded link id is not the hello's
  LinkIdRoutedElsewhere,    // the hello's link id routes to another peer
  ServerNameTaken,          // a hello name is another peer's
  OwnLinkIdListed,          // the hello lists this server's own link id
  ListedIdRoutedElsewhere,  // a listed link id routes to another peer
};
std::string_view reservation_refusal_word(ReservationRefusal refusal);

// The reservation of an admitted caller under the locked link state. This server's own dialing
// reservation gives way to a caller with a larger link id; a refusal puts it back and changes
// nothing else.
[[nodiscard]] std::expected<void, ReservationRefusal> reserve_admitted_peer(
    LinkState& state, const std::string& link_name, LinkGeneration generation,
    const server_link_transport::LinkHello& hello, std::int32_t own_link_id);

}  // namespace korvane::server_link
