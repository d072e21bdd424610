#pragma once
// Socket addresses of the administration server (its bound address, a connection's remote end)
// and the connection information attached to every administration request. Pure.

#include <cstdint>
#include <string>

#include "storage/bans/ban_target_address.hpp"

namespace korvane::admin_http {

// An IPv4 or IPv6 address with a port; IPv6 with its flow information and scope id.
struct AdminSocketAddress {
  bans::IpAddress ip;
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;
  std::uint32_t scope_id = 0;
  friend bool operator==(const AdminSocketAddress&, const AdminSocketAddress&) = default;
};

// "127.0.0.1:38080", "[::1]:38080".
std::string to_text(const AdminSocketAddress& address);

// IPv4 127.0.0.0/8 or IPv6 ::1: where the listener may be bound without a policy that opens it.
bool is_loopback_address(const bans::IpAddress& address);

// A loopback address, or an IPv4-mapped IPv6 address (::ffff:a.b.c.d) whose IPv4 part is
// loopback: a peer whose connection never needs TLS.
bool is_loopback_peer(const bans::IpAddress& address);

// For authentication a loopback peer is exactly 127.0.0.0/8 or ::1: an IPv4-mapped address
// (::ffff:127.0.0.1) is not one, since only a dual-stack socket reports a peer that way.
bool is_loopback_auth_peer(const bans::IpAddress& address);

// A peer on the local network: IPv4 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16; IPv6 ::1,
// fc00::/7, fe80::/10; an IPv4-mapped address is judged by its IPv4 part.
bool is_lan_address(const bans::IpAddress& address);

// The connection information of every request of one connection.
struct AdminPeerAddress {
  AdminSocketAddress peer;
  bool secure = false;  // accepted through a TLS handshake
  friend bool operator==(const AdminPeerAddress&, const AdminPeerAddress&) = default;
};

}  // namespace korvane::admin_http
