#pragma once
// The row filters of the ghost listing: which users online here or on a linked server share the
// actor's IPv4 address. Each answers the next qualifying entry from `first` on (`last` when none
// is left), so a caller walks a snapshot without copying it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "state/session_registry/session_entry.hpp"

namespace korvane::login {

// The IPv4 address of a session's address field (a presence byte, then the four octets) as a
// number, first octet highest; none without one.
std::optional<std::uint32_t> ipv4_of_field(const std::array<std::uint8_t, 5>& field);

// The row's IPv4 address as a number (first octet highest); none without one.
std::optional<std::uint32_t> presence_row_ipv4(const session_registry::PresenceRow& row);

// A presence row with an IPv4 address equal to `ipv4` whose display name differs from `name`
// under ASCII case folding (the actor's own sessions are not its ghosts).
bool is_ghost_presence_row(const session_registry::PresenceRow& row, std::uint32_t ipv4, std::string_view name);

template <class It>
It next_ghost_presence_row(It first, It last, std::uint32_t ipv4, std::string_view name) {
  return std::find_if(first, last, [&](const session_registry::PresenceRow& row) {
    return is_ghost_presence_row(row, ipv4, name);
  });
}

// A remote user whose IPv4 address, as `ipv4_of` reads it from the entry (none when the entry
// has no address), equals `ipv4`.
template <class It, class Ipv4Of>
It next_ghost_remote_user(It first, It last, std::uint32_t ipv4, Ipv4Of ipv4_of) {
  return std::find_if(first, last, [&](const auto& user) {
    const std::optional<std::uint32_t> address = ipv4_of(user);
    return address && *address == ipv4;
  });
}

}  // namespace korvane::login
