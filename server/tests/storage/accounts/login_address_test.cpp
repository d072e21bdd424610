#include "storage/accounts/login_address.hpp"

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

TEST(LoginAddress, Text) {
  EXPECT_EQ(LoginAddress::v4({192, 0, 2, 10}).text(), "192.0.2.10");
  EXPECT_EQ(LoginAddress::parse("::ffff:8.8.8.8")->text(), "::ffff:8.8.8.8");
}

}  // namespace
}  // namespace korvane::accounts
