#pragma once
// What the dynamic-DNS link's IPv6 service last saw of this server: the latest probe result,
// kept in the LocalIpv6 handle behind a mutex of its own. `record_ipv6_observation` stores a new result and
// writes one line when the change needs the operator: no IPv6 route to the service
// ("KORVANE_LOCAL_IPV6_NO_ROUTE service=<host>") or an observed address other than the one
// selected ("KORVANE_LOCAL_IPV6_MISMATCH address6=<selected> observed6=<observed>").

#include <iostream>
#include <ostream>
#include <string_view>

#include "network/local_ipv6/local_ipv6.hpp"

namespace korvane::local_ipv6 {

void record_ipv6_observation(StoredIpv6Probe& stored, const Ipv6ProbeResult& result, const LocalIpv6State& local,
                             std::string_view service_host, std::ostream& diagnostics = std::cerr);

}  // namespace korvane::local_ipv6
