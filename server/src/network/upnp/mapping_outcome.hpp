#pragma once
// What one mapping run means for each port: the port-mapping results together with the
// gateway's public address (GetExternalIPAddress) as the outcomes the mapping task logs and the
// console shows, with their names. Blocking like the procedures it calls.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "network/external_address/ipv4_public.hpp"
#include "network/upnp/port_mapping.hpp"

namespace korvane::upnp {

using external_address::Ipv4;

// The gateway's answer to GetExternalIPAddress: public with an address or without one, or an
// address that is not global (the gateway sits behind another NAT).
struct ExternalAddressProbe {
  bool non_global = false;
  std::optional<Ipv4> address;
  friend bool operator==(const ExternalAddressProbe&, const ExternalAddressProbe&) = default;
};
ExternalAddressProbe get_external_address(HttpPostTransport& post, const PortMappingService& service);

enum class OutcomeKind : std::uint8_t { Mapped, MappedBehindNat, NoGateway, Refused, Failed };

struct PortMappingOutcome {
  OutcomeKind kind = OutcomeKind::Failed;
  std::optional<Ipv4> address;  // Mapped: the public address, if any; MappedBehindNat: the gateway's
  UpnpError fault;              // Refused
  friend bool operator==(const PortMappingOutcome&, const PortMappingOutcome&) = default;
};

// "mapped", "mapped_behind_nat", "no_gateway", "refused_conflict", "refused_lease", "refused",
// "failed".
std::string_view outcome_name(const PortMappingOutcome& outcome);

using PortOutcomes = std::vector<std::pair<std::uint16_t, PortMappingOutcome>>;

// map_ports over the ports (no given local address); after each mapped port the gateway is
// asked for its public address.
PortOutcomes map_ports_to_outcomes(SearchTransport& search, DescriptionFetcher& fetcher, HttpPostTransport& post,
                                   std::span<const std::uint16_t> ports);

// The public address a run offers to the detected external address: the first mapped port's,
// when the gateway gave one.
std::optional<Ipv4> offered_public_address(const PortOutcomes& outcomes);

}  // namespace korvane::upnp
