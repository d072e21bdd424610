#pragma once
// Ipv4Address: an IPv4 address held in a record and written as a dotted-decimal string
// ("192.0.2.1"). Any record may declare a member of it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace korvane::json {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// Exactly four decimal octets from 0 to 255 joined by dots; an octet has no sign, no leading
// zero (but "0" itself) and at most three digits.
std::optional<Ipv4Address> parse_ipv4_address(std::string_view text);
std::string format_ipv4_address(const Ipv4Address& address);

// A string; any other value is "invalid type: ..., expected IPv4 address", a string that is
// no address "invalid IPv4 address syntax".
template <>
struct Codec<Ipv4Address> {
  static bool read(Source& source, Ipv4Address& out);
  static void write(Writer& writer, const Ipv4Address& value);
};

}  // namespace korvane::json
