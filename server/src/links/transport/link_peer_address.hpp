#pragma once
// The address of the peer of an accepted link connection, as the link notices and the address
// check show it. Socket-facing (this header brings in Asio): only the accepting side includes it.

#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace korvane::server_link_transport {

// The address as text; an IPv4-mapped IPv6 address in its dotted IPv4 form.
std::string peer_ip_text(const boost::asio::ip::address& address);
// The connected peer's address; empty when it cannot be read.
std::string peer_ip_text(const boost::asio::ip::tcp::socket& socket);

}  // namespace korvane::server_link_transport
