#include "links/transport/link_peer_address.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace korvane::server_link_transport {
namespace {

namespace ip = boost::asio::ip;

TEST(PeerIpText, MappedAddressesShowInDottedForm) {
  const struct {
    const char* address;
    const char* text;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"::1", "::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_ip_text(ip::make_address(c.address)), c.text) << c.address;
}

TEST(PeerIpText, ReadsTheConnectedPeerAndGivesNothingWithoutOne) {
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
  ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  ip::tcp::socket accepted = acceptor.accept();
  EXPECT_EQ(peer_ip_text(accepted), "127.0.0.1");
  ip::tcp::socket unconnected(io);
  EXPECT_EQ(peer_ip_text(unconnected), "");
}

}  // namespace
}  // namespace korvane::server_link_transport
