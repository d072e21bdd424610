#pragma once
// IP address texts of ban targets: the strict IPv4 and IPv6 text forms, the canonical IPv6
// text, and the IPv6 address-or-network normal form. Pure; any code may call these.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::bans {

// An IPv4 or IPv6 address. An IPv4 address keeps its four bytes, in network order, at the
// front of `bytes`; an IPv4-mapped IPv6 address is IPv6.
struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Exactly four decimal octets 0-255 joined by '.', no leading zero except "0" itself, nothing
// before or after.
std::optional<IpAddress> parse_ipv4_dotted_quad(std::string_view text);

// The RFC 4291 text forms (eight groups of one to four hex digits in either case, at most one
// "::", an optional dotted-quad tail); no zone index, no brackets, no white space.
std::optional<IpAddress> parse_ipv6_address(std::string_view text);

// A dotted quad or else an IPv6 address, taken as it is (not trimmed).
std::optional<IpAddress> parse_ip_address(std::string_view text);

// A prefix length of 0-255: ASCII digits, leading zeros allowed, and when `allow_plus` one
// leading '+'. The value is checked as it is read, so no run of digits can overflow.
std::optional<unsigned> parse_prefix_length(std::string_view text, bool allow_plus);

// RFC 5952 text of an IPv6 address, except that an IPv4-mapped address (::ffff:0:0/96) is
// written "::ffff:" followed by the dotted quad. Requires family V6.
std::string format_ipv6_canonical(const IpAddress& address);

// After trimming white space: an IPv6 address gives its canonical text; an IPv6 address, '/'
// and a prefix length of 0-128 (ASCII digits only, leading zeros allowed) gives the network
// with its host bits cleared, as canonical address, '/', prefix. Anything else, IPv4 included,
// gives none. "2001:DB8:0:0:1::/64" gives "2001:db8::/64".
std::optional<std::string> normalize_ipv6_address_or_cidr(std::string_view text);

}  // namespace korvane::bans
