#pragma once
// Small pure checks kept beside the registry for other parts of the server: the local date and
// time stamps of stored offline messages, the e-mail address check, and the classification of
// resolved IPv4 and IPv6 addresses. None of them touches registry state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/bans/ban_target_address.hpp"

namespace korvane::session_registry {

struct MessageStamp {
  std::string date;  // 2024/03/07, or the decimal seconds when the time cannot be shown
  std::string time;  // 09:05:00, or empty
  friend bool operator==(const MessageStamp&, const MessageStamp&) = default;
};

// The stamp in the server's local time zone.
MessageStamp message_stamp(std::int64_t unix_seconds);

enum class EmailCheckError : std::uint8_t {
  Empty = 0,
  ContainsNul = 1,
  ContainsLineBreak = 2,
  ContainsControl = 3,
  NotAscii = 4,
  TooLong = 5,
  LocalPartTooLong = 6,
  DomainTooLong = 7,
  Malformed = 8,
};

std::string_view to_string(EmailCheckError error);

// The address with spaces trimmed from both ends, or why it is refused.
[[nodiscard]] std::expected<std::string, EmailCheckError> check_email_address(std::string_view text);

// Not public: the unspecified, private, shared, loopback, link-local, documentation, multicast,
// reserved and broadcast ranges.
bool is_public_ipv4(const bans::IpAddress& address);

enum class Ipv4Verdict : std::uint8_t {
  ExpectedFound = 0,
  ExpectedMissingPublicFound = 1,
  NoPublicAddress = 2,
  NoIpv4Address = 3,
  PublicFound = 4,
};

struct Ipv4Classification {
  std::string host_name;
  std::vector<bans::IpAddress> addresses;  // distinct IPv4 addresses, first seen first
  std::optional<bans::IpAddress> expected;
  Ipv4Verdict verdict = Ipv4Verdict::NoIpv4Address;
};

// IPv4-mapped IPv6 addresses count as their IPv4 address; other IPv6 addresses are ignored.
Ipv4Classification classify_ipv4_addresses(std::string_view host_name, const std::vector<bans::IpAddress>& addresses,
                                           const std::optional<bans::IpAddress>& expected);

// What the IPv6 classification is asked for: an expected address, no expectation, or nothing.
struct Ipv6Expectation {
  enum class Kind : std::uint8_t { Expected, None, Skip };
  Kind kind = Kind::None;
  bans::IpAddress address;
};

enum class Ipv6Verdict : std::uint8_t {
  ExpectedFound = 0,
  ExpectedMissing = 1,
  ExpectedButNoIpv6 = 2,
  UnexpectedIpv6 = 3,
};

struct Ipv6Classification {
  std::vector<bans::IpAddress> addresses;  // distinct non-mapped IPv6 addresses, first seen first
  std::optional<bans::IpAddress> expected;
  Ipv6Verdict verdict = Ipv6Verdict::UnexpectedIpv6;
};

// None for Skip, and when nothing was expected and the list holds no IPv6 address.
std::optional<Ipv6Classification> classify_ipv6_addresses(const std::vector<bans::IpAddress>& addresses,
                                                          const Ipv6Expectation& expectation);

}  // namespace korvane::session_registry
