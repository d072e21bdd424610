#include "storage/accounts/login_address.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace korvane::accounts {
namespace {

TEST(LoginAddress, PrivateOrLocalAddresses) {
  struct Case {
    std::string_view address;
    bool private_or_local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"10.1.2.3", true},        {"172.16.0.1", true},
      {"172.31.255.255", true},   {"172.32.0.1", false},     {"192.168.5.5", true},
      {"192.169.0.1", false},     {"169.254.1.1", true},     {"8.8.8.8", false},
      {"::1", true},              {"fe80::1", true},         {"febf::1", true},
      {"fec0::1", false},         {"fc00::1", true},         {"fdff::1", true},
      {"2001:db8::1", false},     {"::ffff:192.168.0.9", true}, {"::ffff:8.8.8.8", false},
      {"::", false},              {"0.0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_private_or_local_address(*LoginAddress::parse(c.address)), c.private_or_local) << c.address;
  }
}

// The IPv4 text is written by hand: every octet value in every place reads as inet_ntop writes
// it.
TEST(LoginAddress, Ipv4TextIsDottedDecimal) {
  for (unsigned value = 0; value < 256; ++value) {
    const auto octet = static_cast<std::uint8_t>(value);
    for (const std::array<std::uint8_t, 4> octets :
         {std::array<std::uint8_t, 4>{octet, 0, 0, 0}, {1, octet, 2, 3}, {255, 255, octet, 9}, {10, 0, 0, octet}}) {
      char expected[INET_ADDRSTRLEN] = {};
      ASSERT_NE(inet_ntop(AF_INET, octets.data(), expected, sizeof expected), nullptr);
      EXPECT_EQ(LoginAddress::v4(octets).text(), expected);
    }
  }
  EXPECT_EQ(LoginAddress::parse("::ffff:8.8.8.8")->text(), "::ffff:8.8.8.8");
}

}  // namespace
}  // namespace korvane::accounts
