#pragma once
// The UPnP port-mapping procedures: find the gateway's port-mapping service, find the local
// IPv4 address the gateway sees, add and delete one TCP mapping, and map a list of ports.
// Blocking: the reachability subsystem runs them on the blocking pool, one run at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/upnp/transports.hpp"
#include "network/upnp/upnp_messages.hpp"

namespace korvane::upnp {

// Tried in this order.
inline constexpr std::array<std::string_view, 3> kSearchTargets = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1"};

inline constexpr std::string_view kMappingDescription = "Korvane";
inline constexpr std::uint32_t kPreferredLeaseSeconds = 3600;
inline constexpr std::size_t kMaxMappedPorts = 8;

enum class AddMappingKind : std::uint16_t { Mapped, Conflict, OnlyPermanentLeases, Failed };

struct AddMappingOutcome {
  AddMappingKind kind = AddMappingKind::Failed;
  std::uint16_t upnp_code = 0;  // 0 when mapped, or when no answer or no readable errorCode

  friend bool operator==(const AddMappingOutcome&, const AddMappingOutcome&) = default;
};

enum class PortMappingStatus { Mapped, Conflict, OnlyPermanentLeases, Failed, NoGateway,
                               NoLocalAddress };

struct PortMappingResult {
  std::uint16_t port = 0;
  PortMappingStatus status = PortMappingStatus::Failed;
  std::uint16_t upnp_code = 0;
  std::uint32_t lease_seconds = 0;  // the lease asked for when mapped

  friend bool operator==(const PortMappingResult&, const PortMappingResult&) = default;
};

std::optional<PortMappingService> discover_port_mapping_service(SearchTransport& search,
                                                                DescriptionFetcher& fetcher);

// The local address of the route to the gateway: a UDP socket connected to it at port 1900
// (no datagram is sent) and closed again.
std::optional<std::string> local_ipv4_toward(std::string_view gateway_ipv4);

AddMappingOutcome add_port_mapping(HttpPostTransport& post, const PortMappingService& service,
                                   std::uint16_t port, std::string_view internal_client,
                                   std::uint32_t lease_seconds);

// Lease 3600 first; on only-permanent-leases once more with lease 0.
PortMappingResult add_port_mapping_with_fallback(HttpPostTransport& post,
                                                 const PortMappingService& service,
                                                 std::uint16_t port,
                                                 std::string_view internal_client);

// True when the mapping is gone (also when the gateway never had it).
bool delete_port_mapping(SearchTransport& search, DescriptionFetcher& fetcher,
                         HttpPostTransport& post, std::uint16_t port);

// One mapping run: the results per port and the service they were asked of (none without a
// gateway).
struct MappingRun {
  std::vector<PortMappingResult> results;
  std::optional<PortMappingService> service;
};
MappingRun run_port_mappings(SearchTransport& search, DescriptionFetcher& fetcher, HttpPostTransport& post,
                             std::span<const std::uint16_t> ports,
                             std::optional<std::string_view> internal_client);

// Up to eight distinct non-zero ports, in the order given; one result per port taken.
std::vector<PortMappingResult> map_ports(SearchTransport& search, DescriptionFetcher& fetcher,
                                         HttpPostTransport& post,
                                         std::span<const std::uint16_t> ports,
                                         std::optional<std::string_view> internal_client);

// map_ports, then the reporter gets the ports that received a result, in order.
std::vector<PortMappingResult> map_ports_and_report(
    SearchTransport& search, DescriptionFetcher& fetcher, HttpPostTransport& post,
    std::span<const std::uint16_t> ports, std::optional<std::string_view> internal_client,
    const std::function<void(std::span<const std::uint16_t>)>& reporter);

}  // namespace korvane::upnp
