#include "login/recent_address_window.hpp"

#include <gtest/gtest.h>

namespace korvane::login {
namespace {

using Clock = RecentAddressWindow::Clock;
using std::chrono::seconds;

accounts::LoginAddress address(std::string_view text) {
  return *accounts::LoginAddress::parse(text);
}

TEST(RecentAddressWindow, MappedAddressesCountAsIpv4) {
  const Clock::time_point start{};
  RecentAddressWindow window(start);
  EXPECT_TRUE(first_sighting_in_window(window, address("::ffff:10.0.0.5"), true, start));
  EXPECT_FALSE(first_sighting_in_window(window, address("10.0.0.5"), true, start));
  EXPECT_TRUE(address_seen_in_window(window, address("10.0.0.5"), true, start));
  EXPECT_FALSE(address_seen_in_window(window, address("10.0.0.5"), false, start));
  EXPECT_FALSE(address_seen_in_window(window, address("::a00:5"), true, start));
  EXPECT_FALSE(first_sighting_in_window(window, address("10.0.0.6"), false, start));
  EXPECT_FALSE(address_seen_in_window(window, address("10.0.0.6"), true, start));
}

TEST(RecentAddressWindow, EmptiesOnTheGrid) {
  const Clock::time_point start{};
  RecentAddressWindow window(start);
  first_sighting_in_window(window, address("192.0.2.1"), true, start + seconds(10));
  EXPECT_TRUE(address_seen_in_window(window, address("192.0.2.1"), true, start + seconds(179)));
  EXPECT_FALSE(address_seen_in_window(window, address("192.0.2.1"), true, start + seconds(400)));
  // The reset happened at 360 s, so an address added now lives until 540 s.
  first_sighting_in_window(window, address("192.0.2.2"), true, start + seconds(400));
  EXPECT_TRUE(address_seen_in_window(window, address("192.0.2.2"), true, start + seconds(539)));
  EXPECT_FALSE(address_seen_in_window(window, address("192.0.2.2"), true, start + seconds(540)));
}

}  // namespace
}  // namespace korvane::login
