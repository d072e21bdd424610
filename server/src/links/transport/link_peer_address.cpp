#include "links/transport/link_peer_address.hpp"

#include <boost/system/error_code.hpp>

namespace korvane::server_link_transport {

std::string peer_ip_text(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string peer_ip_text(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return {};
  return peer_ip_text(endpoint.address());
}

}  // namespace korvane::server_link_transport
