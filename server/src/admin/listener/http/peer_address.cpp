#include "admin/listener/http/peer_address.hpp"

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

namespace {

bool is_ipv4_mapped(const bans::IpAddress& address) {
  return address.family == bans::IpAddress::Family::V6 &&
         std::all_of(address.bytes.begin(), address.bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         address.bytes[10] == 0xff && address.bytes[11] == 0xff;
}

bool is_lan_ipv4(std::uint8_t a, std::uint8_t b) {
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168);
}

}  // namespace

bool is_loopback_peer(const bans::IpAddress& address) {
  if (is_loopback_address(address)) return true;
  return is_ipv4_mapped(address) && address.bytes[12] == 127;
}

bool is_loopback_auth_peer(const bans::IpAddress& address) { return is_loopback_address(address); }

bool is_lan_address(const bans::IpAddress& address) {
  if (address.family == bans::IpAddress::Family::V4) return is_lan_ipv4(address.bytes[0], address.bytes[1]);
  if (is_ipv4_mapped(address)) return is_lan_ipv4(address.bytes[12], address.bytes[13]);
  if (is_loopback_address(address)) return true;
  const std::uint8_t first = address.bytes[0];
  return (first & 0xfe) == 0xfc || (first == 0xfe && (address.bytes[1] & 0xc0) == 0x80);
}

}  // namespace korvane::admin_http
