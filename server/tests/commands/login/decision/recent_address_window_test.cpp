#include "commands/login/decision/recent_address_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvane::login {
namespace {

using Clock = RecentAddressWindow::Clock;
using std::chrono::seconds;

accounts::LoginAddress window_address(std::string_view text) {
  return *accounts::LoginAddress::parse(text);
}

TEST(RecentAddressWindow, MappedAddressesCountAsIpv4) {
  const Clock::time_point start{};
  RecentAddressWindow window(start);
  EXPECT_TRUE(first_sighting_in_window(window, window_address("::ffff:10.0.0.5"), true, start));
  EXPECT_FALSE(first_sighting_in_window(window, window_address("10.0.0.5"), true, start));
  EXPECT_TRUE(address_seen_in_window(window, window_address("10.0.0.5"), true, start));
  EXPECT_FALSE(address_seen_in_window(window, window_address("10.0.0.5"), false, start));
  EXPECT_FALSE(address_seen_in_window(window, window_address("::a00:5"), true, start));
  EXPECT_FALSE(first_sighting_in_window(window, window_address("10.0.0.6"), false, start));
  EXPECT_FALSE(address_seen_in_window(window, window_address("10.0.0.6"), true, start));
}

TEST(RecentAddressWindow, EmptiesOnTheGrid) {
  const Clock::time_point start{};
  RecentAddressWindow window(start);
  first_sighting_in_window(window, window_address("192.0.2.1"), true, start + seconds(10));
  EXPECT_TRUE(address_seen_in_window(window, window_address("192.0.2.1"), true, start + seconds(179)));
  EXPECT_FALSE(address_seen_in_window(window, window_address("192.0.2.1"), true, start + seconds(400)));
  // The reset happened at 360 s, so an address added now lives until 540 s.
  first_sighting_in_window(window, window_address("192.0.2.2"), true, start + seconds(400));
  EXPECT_TRUE(address_seen_in_window(window, window_address("192.0.2.2"), true, start + seconds(539)));
  EXPECT_FALSE(address_seen_in_window(window, window_address("192.0.2.2"), true, start + seconds(540)));
}

TEST(RecentAddressWindow, Ipv6CountsByItsSlash64Prefix) {
  const Clock::time_point start{};
  RecentAddressWindow window(start);
  struct Step {
    std::string_view recorded;
    bool first_sighting;
  };
  const Step steps[] = {
      {"2001:db8::1", true},
      {"2001:db8::2", false},  // same /64: a killed client that changed its interface id
      {"2001:db8:0:1::1", true},
      {"::ffff:192.0.2.7", true},
      {"192.0.2.7", false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(first_sighting_in_window(window, window_address(step.recorded), true, start), step.first_sighting)
        << step.recorded;
  }
  EXPECT_TRUE(address_seen_in_window(window, window_address("2001:db8::ffff:1234"), true, start));
  auto entries = snapshot_window_addresses(window, start);
  std::vector<std::string> texts;
  for (const auto& entry : entries) texts.push_back(entry.text());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.7", "2001:db8:0:1::", "2001:db8::"}));
}

// No cap: far more addresses than a 16-bit count are all recorded and found within one window.
TEST(RecentAddressWindow, HoldsEveryAddressOfTheWindowUntilTheNextReset) {
  const Clock::time_point start{};
  RecentAddressWindow window(start);
  const auto v4 = [](std::size_t n) {
    return accounts::LoginAddress::v4({10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                       static_cast<std::uint8_t>(n)});
  };
  constexpr std::size_t kAddresses = 100'000;
  for (std::size_t n = 0; n < kAddresses; ++n) {
    ASSERT_TRUE(first_sighting_in_window(window, v4(n), true, start)) << n;
  }
  EXPECT_TRUE(address_seen_in_window(window, v4(kAddresses - 1), true, start));
  EXPECT_TRUE(address_seen_in_window(window, v4(7), true, start));
  EXPECT_FALSE(first_sighting_in_window(window, v4(7), true, start));
  EXPECT_EQ(snapshot_window_addresses(window, start).size(), kAddresses);
  // The reset empties the set and recording resumes.
  EXPECT_TRUE(first_sighting_in_window(window, v4(kAddresses), true, start + seconds(180)));
  EXPECT_EQ(snapshot_window_addresses(window, start + seconds(180)).size(), 1u);
}

}  // namespace
}  // namespace korvane::login
