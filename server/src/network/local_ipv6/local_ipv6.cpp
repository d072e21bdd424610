#include "network/local_ipv6/local_ipv6.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace korvane::local_ipv6 {
namespace {

bool in_prefix(const Ipv6Bytes& address, std::initializer_list<std::uint8_t> prefix, unsigned bits) {
  std::size_t i = 0;
  for (const auto byte : prefix) {
    const unsigned left = bits >= 8 * (i + 1) ? 8 : bits - 8 * static_cast<unsigned>(i);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - left));
    if ((address[i] & mask) != (byte & mask)) return false;
    ++i;
  }
  return true;
}

bool qualifies(const Ipv6Candidate& candidate) {
  return is_announceable_ipv6(candidate.address) && candidate.usable && candidate.kind != AddressKind::Temporary &&
         candidate.link_up && !candidate.virtual_link;
}

// Smaller is better: a default route first, then the lower metric, then permanence, then the
// lower address (the bytes in order are the eight big-endian groups in order).
auto rank(const Ipv6Candidate& candidate) {
  const int kind_rank = candidate.kind == AddressKind::Permanent ? 0 : 3;
  return std::make_tuple(!candidate.has_default_route, candidate.metric, kind_rank, candidate.address);
}

}  // namespace

std::string ipv6_text(const Ipv6Bytes& bytes) {
  bans::IpAddress address;
  address.family = bans::IpAddress::Family::V6;
  address.bytes = bytes;
  return bans::format_ipv6_canonical(address);
}

std::string_view state_name(const LocalIpv6State& state) {
  if (state.available) return "available";
  switch (state.otherwise) {
    case Unavailable::None: return "none";
    case Unavailable::NotListening: return "not_listening";
    case Unavailable::Unsupported: return "unsupported";
  }
  return "none";
}

bool is_announceable_ipv6(const Ipv6Bytes& address) {
  if (address[0] < 0x20 || address[0] > 0x3f) return false;
  return !in_prefix(address, {0x20, 0x01, 0x00, 0x00}, 32) && !in_prefix(address, {0x20, 0x01, 0x0d, 0xb8}, 32) &&
         !in_prefix(address, {0x20, 0x02}, 16) && !in_prefix(address, {0x3f, 0xff, 0x00}, 20);
}

Ipv6CandidateSource host_ipv6_source() {
  return []() -> std::optional<std::vector<Ipv6Candidate>> { return read_host_ipv6_candidates(); };
}

std::optional<LocalIpv6State> LocalIpv6::current() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<LocalIpv6State> LocalIpv6::replace(const LocalIpv6State& state) {
  std::lock_guard lock(mutex_);
  return std::exchange(state_, state);
}

LocalIpv6State choose_local_ipv6(std::span<const bans::IpAddress> listener_addresses,
                                 const Ipv6CandidateSource& source) {
  std::vector<Ipv6Bytes> v6;
  for (const auto& address : listener_addresses) {
    if (address.family == bans::IpAddress::Family::V6) v6.push_back(address.bytes);
  }
  if (v6.empty()) return LocalIpv6State::of(Unavailable::NotListening);
  for (const auto& address : v6) {
    if (is_announceable_ipv6(address)) return LocalIpv6State::of(address);
  }
  if (std::none_of(v6.begin(), v6.end(), [](const Ipv6Bytes& a) { return a == Ipv6Bytes{}; })) {
    return LocalIpv6State::of(Unavailable::None);
  }
  const auto candidates = source ? source() : std::nullopt;
  if (!candidates) return LocalIpv6State::of(Unavailable::Unsupported);
  const Ipv6Candidate* best = nullptr;
  for (const auto& candidate : *candidates) {
    if (!qualifies(candidate)) continue;
    if (!best || rank(candidate) < rank(*best)) best = &candidate;
  }
  if (!best) return LocalIpv6State::of(Unavailable::None);
  return LocalIpv6State::of(best->address);
}

LocalIpv6State select_local_ipv6(LocalIpv6& local, std::span<const bans::IpAddress> listener_addresses,
                                 std::ostream& diagnostics) {
  const LocalIpv6State answer = choose_local_ipv6(listener_addresses, local.source());
  const auto previous = local.replace(answer);
  if (previous && *previous != answer) {
    diagnostics << "KORVANE_LOCAL_IPV6_CHANGED address6="
                << (answer.available ? ipv6_text(answer.available->address) : "none")
                << " state=" << state_name(answer) << '\n';
    diagnostics.flush();
  }
  return answer;
}

}  // namespace korvane::local_ipv6
