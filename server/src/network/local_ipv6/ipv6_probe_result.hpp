#pragma once
// The latest answer of the outside IPv6 probe (what address the service saw this server's IPv6
// traffic come from, or that it could not be reached), and the mutex-guarded cell that keeps it.

#include <cstdint>
#include <mutex>
#include <utility>

#include "network/local_ipv6/host_ipv6_reader.hpp"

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

}  // namespace korvane::local_ipv6
