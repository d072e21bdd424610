#include <gtest/gtest.h>

#include "commands/live_settings/live_settings.hpp"

namespace korvane::live_settings {
namespace {

TEST(ConnectionLimit, AppliesToUsersFromPublicAddressesOnly) {
  struct Case {
    std::uint16_t limit;
    std::string_view address;
    std::uint8_t level;
    bool exempt;
    bool applies;
  };
  const Case cases[] = {
      {3, "198.51.100.7", 1, false, true},  {3, "198.51.100.7", 0, false, true},
      {3, "198.51.100.7", 2, false, false},  // a Moderator
      {3, "192.168.1.4", 1, false, false},   {3, "::1", 1, false, false},
      {3, "::ffff:10.0.0.1", 1, false, false}, {3, "2001:db8::1", 1, false, true},
      {0, "198.51.100.7", 1, false, false},  {3, "198.51.100.7", 1, true, false},
  };
  for (const auto& c : cases) {
    rt::Mutex<open_nap_settings::LoginRateLimits> cell{open_nap_settings::LoginRateLimits{c.limit, 0, true}};
    const auto answer =
        connection_limit_applies(cell, *accounts::LoginAddress::parse(c.address), c.level, c.exempt);
    EXPECT_EQ(answer, (ConnectionLimit{c.applies, c.limit})) << c.address << " level " << int(c.level);
  }
}

}  // namespace
}  // namespace korvane::live_settings
