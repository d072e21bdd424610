#include "network/local_ipv6/ipv6_observation.hpp"

namespace korvane::local_ipv6 {
void record_ipv6_observation(StoredIpv6Probe& stored, const Ipv6ProbeResult& result, const LocalIpv6State& local,
                             std::string_view service_host, std::ostream& diagnostics) {
  const Ipv6ProbeResult old = stored.exchange(result);
  if (old == result) return;
  if (result.kind == ProbeKind::NoRoute) {
    diagnostics << "KORVANE_LOCAL_IPV6_NO_ROUTE service=" << service_host << '\n';
  } else if (result.kind == ProbeKind::Observed && local.available && local.available->address != result.observed) {
    diagnostics << "KORVANE_LOCAL_IPV6_MISMATCH address6=" << ipv6_text(local.available->address)
                << " observed6=" << ipv6_text(result.observed) << '\n';
  } else {
    return;
  }
  diagnostics.flush();
}

}  // namespace korvane::local_ipv6
