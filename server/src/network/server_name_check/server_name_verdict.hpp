#pragma once
// The verdicts of the server-name check and how they are reached from the name's addresses, the
// compared external IPv4 address and the local IPv6 answer; the reply document. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/external_address/ipv4_public.hpp"
#include "network/local_ipv6/local_ipv6.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::server_name_check {

using external_address::Ipv4;
using local_ipv6::Ipv6Bytes;

enum class ServerNameVerdict : std::uint8_t { Match = 0, Mismatch = 1, Private = 2, Unresolved = 3, ExternalUnknown = 4 };
enum class Ipv6NameVerdict : std::uint8_t { Match = 0, Mismatch = 1, NoAaaa = 2, Stale = 3 };
inline constexpr std::uint8_t kNoVerdict = 255;

std::string_view verdict_name(ServerNameVerdict verdict);  // "match", "mismatch", ...
std::string_view verdict_name(Ipv6NameVerdict verdict);    // "match", "mismatch", "no_aaaa", "stale"

struct Ipv6NameCheck {
  std::vector<Ipv6Bytes> resolved;
  std::optional<Ipv6Bytes> local;
  Ipv6NameVerdict verdict = Ipv6NameVerdict::Match;
  friend bool operator==(const Ipv6NameCheck&, const Ipv6NameCheck&) = default;
};

struct ServerNameCheck {
  std::string host;
  std::vector<Ipv4> resolved;
  std::optional<Ipv4> external;
  bool external_fixed = false;
  ServerNameVerdict verdict = ServerNameVerdict::Unresolved;
  std::optional<Ipv6NameCheck> ipv6;
  friend bool operator==(const ServerNameCheck&, const ServerNameCheck&) = default;
};

// The name's addresses (empty after a failed lookup) judged against what the server knows.
// IPv4-mapped IPv6 addresses count as neither family.
ServerNameCheck evaluate_server_name(std::string host, const std::vector<bans::IpAddress>& addresses,
                                     std::optional<Ipv4> external, bool external_fixed,
                                     const local_ipv6::LocalIpv6State& local);

// {"host", "verdict", "resolved", "external", "externalFixed", "ipv6"} in this order.
std::string server_name_check_json(const ServerNameCheck& check);

}  // namespace korvane::server_name_check
