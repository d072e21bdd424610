#include "network/client_listener/endpoint_text.hpp"

#include <fmt/format.h>

#include "dotted_quad.hpp"

namespace korvane::open_nap_listener {

std::string format_ip_address(const bans::IpAddress& address) {
  if (address.family == bans::IpAddress::Family::V6) {
    return bans::format_ipv6_canonical(address);
  }
  return encoding::dotted_quad_text(std::span(address.bytes).first<4>());
}

std::string format_socket_address(const bans::IpAddress& address, std::uint16_t port,
                                  std::uint32_t scope_id) {
  if (address.family == bans::IpAddress::Family::V4) {
    return fmt::format("{}:{}", format_ip_address(address), port);
  }
  if (scope_id != 0) return fmt::format("[{}%{}]:{}", format_ip_address(address), scope_id, port);
  return fmt::format("[{}]:{}", format_ip_address(address), port);
}

}  // namespace korvane::open_nap_listener
