// The connection bounds of one serve instance: 256 in all, 32 per address other than loopback,
// each slot given back when its connection ends.

#include "admin/listener/lifecycle/connection_limits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::admin_lifecycle {
namespace {

bans::IpAddress address(const char* text) { return *bans::parse_ip_address(text); }

TEST(AdminConnectionLimits, PerAddressAndPerListener) {
  auto limits = std::make_shared<AdminConnectionLimits>();
  std::vector<AdminConnectionLimits::Slot> held;
  for (std::size_t i = 0; i < kConnectionsPerAddress; ++i) {
    auto slot = limits->admit(address("192.168.1.9"));
    ASSERT_TRUE(slot) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(limits->admit(address("192.168.1.9")));
  EXPECT_TRUE(limits->admit(address("192.168.1.10")));  // given back at once
  held.pop_back();
  EXPECT_TRUE(limits->admit(address("192.168.1.9")));

  // Loopback is not bounded per address, only by the listener's total.
  while (limits->open_count() < kConnectionsPerListener) {
    auto slot = limits->admit(address("127.0.0.1"));
    ASSERT_TRUE(slot);
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(limits->admit(address("127.0.0.1")));
  EXPECT_FALSE(limits->admit(address("10.0.0.1")));
  held.clear();
  EXPECT_EQ(limits->open_count(), 0u);
  EXPECT_TRUE(limits->admit(address("10.0.0.1")));
}

}  // namespace
}  // namespace korvane::admin_lifecycle
