#include "network/client_listener/listener_plan.hpp"

#include <algorithm>
#include <unordered_set>

namespace korvane::open_nap_listener {
namespace {

bool is_ipv6_wildcard(const ListenEndpoint& endpoint) {
  return endpoint.address.family == bans::IpAddress::Family::V6 &&
         std::all_of(endpoint.address.bytes.begin(), endpoint.address.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::expected<ListenerPlan, DuplicateEndpointError> find_duplicate_endpoint(std::vector<ListenEndpoint> endpoints) {
  if (endpoints.empty()) return std::unexpected(DuplicateEndpointError{});
  std::unordered_set<ListenEndpoint, ListenerEndpointHash> seen;
  for (const ListenEndpoint& endpoint : endpoints) {
    if (!seen.insert(endpoint).second) {
      return std::unexpected(DuplicateEndpointError{DuplicateEndpointErrorKind::Duplicate, endpoint});
    }
  }
  return ListenerPlan{std::move(endpoints), {}};
}

ListenerPlan build_listener_plan(const open_nap_settings::OpenNapSettings& settings, const ListenerPlan& fallback,
                                 const std::function<void(std::string_view)>& degraded) {
  std::vector<ListenEndpoint> working = effective_listener_endpoints(settings.endpoints, settings.listen_ipv6);
  std::vector<ListenEndpoint> trap_endpoints;
  if (settings.enable_trap_port) {
    std::vector<std::uint16_t> ports;
    for (const std::uint16_t port : settings.trap_ports) {
      if (port == 0) continue;
      if (!ports.empty() && ports.back() == port) continue;
      ports.push_back(port);
    }
    const auto addresses = distinct_listener_addresses(settings.endpoints, settings.listen_ipv6);
    for (const std::uint16_t port : ports) {
      for (const auto& address : addresses) {
        const ListenEndpoint endpoint{address, port};
        if (std::find(working.begin(), working.end(), endpoint) != working.end()) {
          if (degraded) degraded(kTrapPortAlreadyServedLine);
          continue;
        }
        working.push_back(endpoint);
        trap_endpoints.push_back(endpoint);
      }
    }
  }
  std::vector<ListenEndpoint> derived;
  for (const ListenEndpoint& endpoint : working) {
    if (!is_ipv6_wildcard(endpoint)) continue;
    if (std::find(settings.endpoints.begin(), settings.endpoints.end(), endpoint) != settings.endpoints.end()) continue;
    if (std::find(derived.begin(), derived.end(), endpoint) == derived.end()) derived.push_back(endpoint);
  }
  auto plan = find_duplicate_endpoint(std::move(working));
  if (!plan) return fallback;
  plan->best_effort = std::move(trap_endpoints);
  plan->derived_ipv6_wildcards = std::move(derived);
  return std::move(*plan);
}

std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>> split_ports_by_membership(
    std::span<const std::uint16_t> ports, std::span<const std::uint16_t> reference) {
  std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>> split;
  for (const std::uint16_t port : ports) {
    const bool member = std::find(reference.begin(), reference.end(), port) != reference.end();
    (member ? split.first : split.second).push_back(port);
  }
  return split;
}

}  // namespace korvane::open_nap_listener
