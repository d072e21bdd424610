#include "links/runtime/proof_throttle.hpp"

#include <algorithm>
#include <utility>

#include "ascii_case.hpp"

namespace korvane::server_link {
namespace {

void remember_host(std::vector<std::string>& hosts, std::string_view host) {
  if (host.empty()) return;
  std::string lowered = encoding::ascii_lowercase(host);
  const auto at = std::ranges::lower_bound(hosts, lowered);
  if (at != hosts.end() && *at == lowered) return;
  if (hosts.size() >= kProofHostLimit) return;
  hosts.insert(at, std::move(lowered));
}

}  // namespace

void ProofThrottle::forget_stale(Clock::time_point now) {
  std::erase_if(failures_, [&](const auto& entry) {
    const Failures& held = entry.second;
    const bool closed = held.closed_until && *held.closed_until > now;
    const bool recent = !held.recent.empty() && now - held.recent.back() < kFailedProofWindow;
    return !closed && !recent;
  });
}

ProofThrottle::HelloAdmission ProofThrottle::admit_hello(std::string_view address, std::string_view host,
                                                         Clock::time_point now) {
  std::lock_guard lock{mutex_};
  const auto found = failures_.find(address);
  if (found == failures_.end() || !found->second.closed_until || *found->second.closed_until <= now) {
    return HelloAdmission{};
  }
  Failures& held = found->second;
  remember_host(held.hosts, host);
  if (held.told_at && now - *held.told_at < kHeldHelloNoticeInterval) {
    ++held.held_back;
    return HelloAdmission{.gate = HelloGate::closed, .held_back = 0};
  }
  held.told_at = now;
  return HelloAdmission{.gate = HelloGate::closed_told, .held_back = std::exchange(held.held_back, 0)};
}

bool ProofThrottle::record_failure(std::string_view address, std::string_view host, Clock::time_point now) {
  std::lock_guard lock{mutex_};
  auto found = failures_.find(address);
  if (found == failures_.end()) {
    if (failures_.size() >= kProofAddressLimit) forget_stale(now);
    // Still full: the oldest failure record goes, so memory stays bounded.
    if (failures_.size() >= kProofAddressLimit) {
      const auto oldest = std::ranges::min_element(failures_, {}, [](const auto& entry) {
        return entry.second.recent.empty() ? Clock::time_point::min() : entry.second.recent.back();
      });
      failures_.erase(oldest);
    }
    found = failures_.emplace(std::string(address), Failures{}).first;
  }
  Failures& held = found->second;
  if (held.closed_until && *held.closed_until > now) return false;
  // A window that ended starts afresh, its hosts with it.
  if (held.closed_until) held.hosts.clear();
  held.closed_until.reset();
  held.told_at.reset();
  held.held_back = 0;
  std::erase_if(held.recent, [&](Clock::time_point at) { return now - at >= kFailedProofWindow; });
  if (held.recent.empty()) held.hosts.clear();
  held.recent.push_back(now);
  remember_host(held.hosts, host);
  if (held.recent.size() < kFailedProofLimit) return false;
  held.recent.clear();
  held.closed_until = now + kProofThrottleTime;
  return true;
}

std::vector<ProofThrottle::ClosedAddress> ProofThrottle::closed_addresses(Clock::time_point now) const {
  std::lock_guard lock{mutex_};
  std::vector<ClosedAddress> closed;
  for (const auto& [address, held] : failures_) {
    if (held.closed_until && *held.closed_until > now) closed.push_back({address, *held.closed_until, held.hosts});
  }
  return closed;
}

}  // namespace korvane::server_link
