#pragma once
// Which IPv4 addresses count as this server's public address, one table for the address echo,
// the UPnP gateway's answer and the server-name check. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::external_address {

using Ipv4 = std::array<std::uint8_t, 4>;

// False for 0.0.0.0 and inside 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.2/24,
// 192.168/16, 198.51.100/24, 203.0.113/24, 224/4 and 240/4; true for everything else (the rest
// of 0/8, 192.0.0/24 and 198.18/15 included).
bool is_public_ipv4(const Ipv4& address);

// Four decimal parts 0 to 255 and nothing else (the strict dotted quad: no leading zeros).
std::optional<Ipv4> parse_dotted_ipv4(std::string_view text);
std::string ipv4_text(const Ipv4& address);

// The 32-bit cell form of the shared state: the octets in order, most significant first; 0 none.
std::uint32_t ipv4_cell(const Ipv4& address);
std::optional<Ipv4> ipv4_of_cell(std::uint32_t cell);

}  // namespace korvane::external_address
