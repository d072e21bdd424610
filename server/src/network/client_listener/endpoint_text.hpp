#pragma once
// Socket addresses as text: the dotted IPv4 address or the IPv6 address in square brackets
// (with "%" and the scope id inside them when there is one), a colon and the port. Pure; any
// code may call these.

#include <cstdint>
#include <string>

#include "storage/bans/ban_target_address.hpp"

namespace korvane::open_nap_listener {

// "192.0.2.1" or "2001:db8::1" (RFC 5952, IPv4-mapped addresses as "::ffff:" and a dotted
// quad).
std::string format_ip_address(const bans::IpAddress& address);

// "192.0.2.1:8888", "[2001:db8::1]:8888", "[fe80::1%2]:8888".
std::string format_socket_address(const bans::IpAddress& address, std::uint16_t port,
                                  std::uint32_t scope_id = 0);

}  // namespace korvane::open_nap_listener
