#pragma once
// What the dynamic-DNS link's IPv6 service last saw of this server: the latest probe result,
// kept behind a mutex the link's tasks share. `record_ipv6_observation` stores a new result and
// writes one line when the change needs the operator: no IPv6 route to the service
// ("KORVANE_LOCAL_IPV6_NO_ROUTE service=<host>") or an observed address other than the one
// selected ("KORVANE_LOCAL_IPV6_MISMATCH address6=<selected> observed6=<observed>").

#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "network/local_ipv6/local_ipv6.hpp"

namespace korvane::local_ipv6 {

enum class ProbeKind : std::uint8_t { NoResult, Observed, NoRoute };

struct Ipv6ProbeResult {
  ProbeKind kind = ProbeKind::NoResult;
  Ipv6Bytes observed{};  // with Observed only
  static Ipv6ProbeResult seen(Ipv6Bytes address) { return Ipv6ProbeResult{ProbeKind::Observed, address}; }
  static Ipv6ProbeResult no_route() { return Ipv6ProbeResult{ProbeKind::NoRoute, {}}; }
  friend bool operator==(const Ipv6ProbeResult&, const Ipv6ProbeResult&) = default;
};

class StoredIpv6Probe {
 public:
  // The result it held.
  Ipv6ProbeResult exchange(const Ipv6ProbeResult& result) {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, result);
  }
  Ipv6ProbeResult current() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  mutable std::mutex mutex_;
  Ipv6ProbeResult held_;
};

void record_ipv6_observation(StoredIpv6Probe& stored, const Ipv6ProbeResult& result, const LocalIpv6State& local,
                             std::string_view service_host, std::ostream& diagnostics = std::cerr);

}  // namespace korvane::local_ipv6
