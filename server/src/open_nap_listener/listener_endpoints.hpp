#pragma once
// The client endpoints in force for a listener configuration: the configured ones and, with
// IPv6 listening on, an IPv6 wildcard beside each IPv4 wildcard port; and their distinct
// addresses, on which the extended report listens. Pure; any code may call these.

#include <cstddef>
#include <span>
#include <vector>

#include "open_nap_settings/record/open_nap_settings.hpp"
#include "persistence/ban_target_address.hpp"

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
std::vector<persistence::IpAddress> distinct_listener_addresses(std::span<const ListenerEndpoint> configured,
                                                                bool listen_ipv6);

}  // namespace korvane::open_nap_listener
