// The peer classes: loopback for the listener's TLS choice, loopback for authentication (an
// IPv4-mapped address is not one there) and the local network.

#include "admin/listener/http/peer_address.hpp"

#include <gtest/gtest.h>

namespace korvane::admin_http {
namespace {

TEST(PeerClasses, OneTableForTheThreeTests) {
  struct Case {
    const char* address;
    bool loopback_peer;
    bool loopback_auth_peer;
    bool lan;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true, true},
      {"127.255.0.9", true, true, true},
      {"::1", true, true, true},
      {"::ffff:127.0.0.1", true, false, true},
      {"10.1.2.3", false, false, true},
      {"172.16.0.1", false, false, true},
      {"172.31.255.255", false, false, true},
      {"172.32.0.1", false, false, false},
      {"172.15.0.1", false, false, false},
      {"192.168.1.20", false, false, true},
      {"192.169.0.1", false, false, false},
      {"169.254.3.4", false, false, true},
      {"8.8.8.8", false, false, false},
      {"::ffff:192.168.1.5", false, false, true},
      {"::ffff:8.8.8.8", false, false, false},
      {"fc00::1", false, false, true},
      {"fdff::1", false, false, true},
      {"fe80::1", false, false, true},
      {"febf::1", false, false, true},
      {"fec0::1", false, false, false},
      {"2001:db8::1", false, false, false},
      {"::", false, false, false},
      {"::2", false, false, false},
  };
  for (const auto& c : cases) {
    const auto address = bans::parse_ip_address(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(is_loopback_peer(*address), c.loopback_peer) << c.address;
    EXPECT_EQ(is_loopback_auth_peer(*address), c.loopback_auth_peer) << c.address;
    EXPECT_EQ(is_lan_address(*address), c.lan) << c.address;
  }
}

}  // namespace
}  // namespace korvane::admin_http
