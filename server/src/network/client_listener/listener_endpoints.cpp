#include "network/client_listener/listener_endpoints.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

namespace korvane::open_nap_listener {
namespace {

using Family = bans::IpAddress::Family;

bool is_unspecified(const bans::IpAddress& address) {
  return std::all_of(address.bytes.begin(), address.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::size_t ListenerEndpointHash::operator()(const ListenerEndpoint& endpoint) const noexcept {
  const auto& bytes = endpoint.address.bytes;
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t hash = std::hash<std::string_view>{}(raw);
  hash ^= (static_cast<std::size_t>(endpoint.port) << 1) ^ static_cast<std::size_t>(endpoint.address.family);
  return hash;
}

std::vector<ListenerEndpoint> effective_listener_endpoints(std::span<const ListenerEndpoint> configured,
                                                           bool listen_ipv6) {
  std::vector<ListenerEndpoint> effective(configured.begin(), configured.end());
  if (!listen_ipv6) return effective;
  for (const ListenerEndpoint& endpoint : configured) {
    if (endpoint.address.family != Family::V4 || !is_unspecified(endpoint.address) || endpoint.port == 0) continue;
    const ListenerEndpoint wildcard{bans::IpAddress{Family::V6, {}}, endpoint.port};
    if (std::find(effective.begin(), effective.end(), wildcard) == effective.end()) effective.push_back(wildcard);
  }
  return effective;
}

std::vector<bans::IpAddress> distinct_listener_addresses(std::span<const ListenerEndpoint> configured,
                                                                bool listen_ipv6) {
  std::vector<bans::IpAddress> addresses;
  for (const ListenerEndpoint& endpoint : effective_listener_endpoints(configured, listen_ipv6)) {
    if (std::find(addresses.begin(), addresses.end(), endpoint.address) == addresses.end()) {
      addresses.push_back(endpoint.address);
    }
  }
  return addresses;
}

ListenerIpv6Status listener_ipv6_status(const open_nap_settings::OpenNapSettings& settings) {
  ListenerIpv6Status status{distinct_listener_addresses(settings.endpoints, settings.listen_ipv6), std::nullopt};
  for (const ListenerEndpoint& endpoint : effective_listener_endpoints(settings.endpoints, settings.listen_ipv6)) {
    if (endpoint.address.family != Family::V6) continue;
    status.ipv6_port = endpoint.port;
    break;
  }
  return status;
}

}  // namespace korvane::open_nap_listener
