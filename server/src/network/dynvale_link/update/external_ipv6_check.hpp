#pragma once
// The external IPv6 check: asks the service's IPv6 endpoint, over IPv6 only, which address this
// server's IPv6 traffic comes from, and keeps the answer as the observation of the LocalIpv6
// handle (an address, or no route when the endpoint cannot be reached). Blocking (one request).

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "network/dynvale_link/client/service_transport.hpp"
#include "network/local_ipv6/local_ipv6.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::dynvale_update {

// The host of an https base address ("https://[::1]:8443/x" gives "::1").
std::string url_host(std::string_view base);

// Nothing is asked while no IPv6 listener is configured. A status other than 200 and an answer
// that is not a global unicast address are written as "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason="
// lines and keep the previous observation.
void check_external_ipv6(local_ipv6::LocalIpv6& local, std::span<const bans::IpAddress> listener_addresses,
                         dynvale_client::DynvaleTransport& transport, std::string_view ipv6_base,
                         std::ostream& diagnostics);

}  // namespace korvane::dynvale_update
