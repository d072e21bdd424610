#include "links/sessions/admission/proof_guard.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include <openssl/rand.h>

namespace korvane::server_link {

bool secure_random_bytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool ProofGuard::shuffle(std::vector<std::uint16_t>& cycle) {
  cycle.resize(kChallengeValues);
  std::iota(cycle.begin(), cycle.end(), std::uint16_t{0});
  // Fisher-Yates over 32-bit draws, each reduced without bias by rejection.
  std::array<unsigned char, 4> draw{};
  for (std::uint32_t i = kChallengeValues - 1; i > 0; --i) {
    const std::uint32_t bound = i + 1;
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    std::uint32_t value = 0;
    do {
      if (!random_(draw)) return false;
      value = (std::uint32_t{draw[0]} << 24) | (std::uint32_t{draw[1]} << 16) | (std::uint32_t{draw[2]} << 8) |
              draw[3];
    } while (value >= limit);
    std::swap(cycle[i], cycle[value % bound]);
  }
  return true;
}

std::optional<std::uint16_t> ProofGuard::next_challenge(const std::string& link_name) {
  std::lock_guard lock{mutex_};
  std::vector<std::uint16_t>& cycle = cycles_[link_name];
  if (cycle.empty() && !shuffle(cycle)) {
    cycle.clear();
    return std::nullopt;
  }
  const std::uint16_t value = cycle.back();
  cycle.pop_back();
  return value;
}

void ProofGuard::forget_stale(Clock::time_point now) {
  std::erase_if(failures_, [&](const auto& entry) {
    const Failures& held = entry.second;
    const bool closed = held.closed_until && *held.closed_until > now;
    const bool recent = !held.recent.empty() && now - held.recent.back() < kFailedProofWindow;
    return !closed && !recent;
  });
}

ProofGuard::HelloGate ProofGuard::admit_hello(std::string_view address, Clock::time_point now) {
  std::lock_guard lock{mutex_};
  const auto found = failures_.find(address);
  if (found == failures_.end() || !found->second.closed_until || *found->second.closed_until <= now) {
    return HelloGate::open;
  }
  return std::exchange(found->second.told, true) ? HelloGate::closed : HelloGate::closed_first;
}

void ProofGuard::record_failure(std::string_view address, Clock::time_point now) {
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
  if (held.closed_until && *held.closed_until > now) return;
  held.closed_until.reset();
  held.told = false;
  std::erase_if(held.recent, [&](Clock::time_point at) { return now - at >= kFailedProofWindow; });
  held.recent.push_back(now);
  if (held.recent.size() < kFailedProofLimit) return;
  held.recent.clear();
  held.closed_until = now + kProofThrottleTime;
}

}  // namespace korvane::server_link
