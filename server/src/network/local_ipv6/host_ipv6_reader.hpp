#pragma once
// Reads the host's IPv6 configuration from "/proc/net/if_inet6", "/proc/net/ipv6_route" and the
// "operstate" and "type" files under "/sys/class/net" into one candidate per configured address.
// The parsers are strict and pure; the reader blocks on the file reads and keeps no state, so
// the local IPv6 selection calls it (on the blocking pool) each time it selects.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::local_ipv6 {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// 3 temporary, 0 permanent, 4 dynamic; 1 and 2 are never produced here.
enum class AddressKind : std::uint8_t { Permanent = 0, Temporary = 3, Dynamic = 4 };

inline constexpr std::uint32_t kNoRouteMetric = 0xFFFFFFFF;

struct Ipv6Candidate {
  Ipv6Bytes address{};
  std::uint32_t metric = kNoRouteMetric;
  AddressKind kind = AddressKind::Dynamic;
  bool usable = false;
  bool link_up = false;
  bool virtual_link = false;
  bool has_default_route = false;
  friend bool operator==(const Ipv6Candidate&, const Ipv6Candidate&) = default;
};

// The field that failed and its 1-based line.
struct ProcParseError {
  std::string_view field;  // "field-count", "address", "flags", "interface-name", ...
  std::size_t line = 0;
  std::string text() const;  // "line=<n> reason=<field>"
  friend bool operator==(const ProcParseError&, const ProcParseError&) = default;
};

struct AddressEntry {
  std::string interface_name;
  Ipv6Bytes address{};
  std::uint8_t flags = 0;
  friend bool operator==(const AddressEntry&, const AddressEntry&) = default;
};

struct DefaultRoute {
  std::string interface_name;
  std::uint32_t metric = 0;
  friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
};

struct LinkInfo {
  bool link_up = false;
  bool virtual_link = false;
  friend bool operator==(const LinkInfo&, const LinkInfo&) = default;
};

[[nodiscard]] std::expected<std::vector<AddressEntry>, ProcParseError> parse_if_inet6(std::string_view text);
// Only the usable default routes with an interface; every line is still checked.
[[nodiscard]] std::expected<std::vector<DefaultRoute>, ProcParseError> parse_ipv6_route(std::string_view text);
[[nodiscard]] std::expected<LinkInfo, ProcParseError> parse_link_info(std::string_view operstate,
                                                                      std::string_view type);

// The whole file; none when it does not exist; else
// "error_id=read-failed path=<path> error=<system error text>".
using OptionalText = std::expected<std::optional<std::string>, std::string>;
OptionalText read_optional_text(const std::string& path);
using TextFileReader = std::function<OptionalText(const std::string& path)>;

inline constexpr std::string_view kLocalIpv6DegradedPrefix = "KORVANE_LOCAL_IPV6_DEGRADED ";

// Never fails: a failure writes one "KORVANE_LOCAL_IPV6_DEGRADED <text>" line and gives the
// empty list. `read` is the file access (the real files by default).
std::vector<Ipv6Candidate> read_host_ipv6_candidates(const TextFileReader& read = read_optional_text,
                                                     std::ostream& diagnostics = std::cerr);

}  // namespace korvane::local_ipv6
