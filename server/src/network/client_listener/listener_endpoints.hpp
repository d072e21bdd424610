#pragma once
// The client endpoints in force for a listener configuration: the configured ones and, with
// IPv6 listening on, an IPv6 wildcard beside each IPv4 wildcard port; and their distinct
// addresses, on which the extended report listens. Pure; any code may call these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "settings/record/open_nap_settings.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::open_nap_listener {

using open_nap_settings::ListenerEndpoint;

// Hashes an endpoint by family, address bytes and port, the fields its equality compares.
struct ListenerEndpointHash {
  std::size_t operator()(const ListenerEndpoint& endpoint) const noexcept;
};

// The configured endpoints in order; with `listen_ipv6`, for each IPv4 0.0.0.0 endpoint whose
// port is not 0 an IPv6 "::" endpoint of that port is appended, unless the list built so far
// already holds one.
std::vector<ListenerEndpoint> effective_listener_endpoints(std::span<const ListenerEndpoint> configured,
                                                           bool listen_ipv6);

// The addresses of the effective endpoints, each once, in the order they first occur.
std::vector<bans::IpAddress> distinct_listener_addresses(std::span<const ListenerEndpoint> configured,
                                                                bool listen_ipv6);

// What the admin listener view and the IPv6 status show of a settings record: its distinct
// listener addresses (with the record's own IPv6 switch) and the port of the first effective
// IPv6 endpoint, none when no effective endpoint is IPv6.
struct ListenerIpv6Status {
  std::vector<bans::IpAddress> addresses;
  std::optional<std::uint16_t> ipv6_port;
  friend bool operator==(const ListenerIpv6Status&, const ListenerIpv6Status&) = default;
};
ListenerIpv6Status listener_ipv6_status(const open_nap_settings::OpenNapSettings& settings);

}  // namespace korvane::open_nap_listener
