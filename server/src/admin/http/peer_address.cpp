#include "admin/http/peer_address.hpp"

#include <algorithm>

#include "network/client_listener/endpoint_text.hpp"

namespace korvane::admin_http {

std::string to_text(const AdminSocketAddress& address) {
  return open_nap_listener::format_socket_address(address.ip, address.port, address.scope_id);
}

bool is_loopback_address(const bans::IpAddress& address) {
  if (address.family == bans::IpAddress::Family::V4) return address.bytes[0] == 127;
  return std::all_of(address.bytes.begin(), address.bytes.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         address.bytes[15] == 1;
}

bool is_loopback_peer(const bans::IpAddress& address) {
  if (is_loopback_address(address)) return true;
  if (address.family != bans::IpAddress::Family::V6) return false;
  const bool mapped = std::all_of(address.bytes.begin(), address.bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      address.bytes[10] == 0xff && address.bytes[11] == 0xff;
  return mapped && address.bytes[12] == 127;
}

}  // namespace korvane::admin_http
