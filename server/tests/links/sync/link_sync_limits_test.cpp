#include "links/sync/link_sync_limits.hpp"

#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(LinkSyncLimitDerivation, FrameLimitAndBudgetSaturate) {
  struct Case {
    const char* name;
    std::uint64_t size_value;
    std::uint64_t count;
    std::uint64_t frame_limit;
    std::uint64_t byte_budget;
  };
  const std::vector<Case> cases{
      {"no size counts as one", 0, 0, 4100, 4 * 4100},
      {"size one", 1, 1, 4100, 5 * 4100},
      {"largest size", 65535, 0, 4096 + 4 * 65535, 4 * (4096 + 4 * 65535)},
      {"size past the cap", 1'000'000, 0, 4096 + 4 * 65535, 4 * (4096 + 4 * 65535)},
      {"count plus four overflows", 0, kMax - 3, 4100, kMax},
      {"largest count", 0, kMax, 4100, kMax},
      {"product overflows", 65535, std::uint64_t{1} << 50, 4096 + 4 * 65535, kMax},
  };
  for (const Case& c : cases) {
    const LinkSyncLimits limits = derive_link_sync_limits(c.size_value, c.count, 1);
    EXPECT_EQ(limits.frame_limit, c.frame_limit) << c.name;
    EXPECT_EQ(limits.byte_budget, c.byte_budget) << c.name;
    EXPECT_EQ(limits.registered_sync, 1) << c.name;
  }
}

// The registered flag follows the running settings; settings that cannot be read never turn
// account synchronisation on.
TEST(LinkSyncLimitDerivation, RegisteredFlagFromTheRunningSettings) {
  LinkSyncSizing sizing;
  sizing.size_value = std::make_shared<rt::Mutex<std::uint64_t>>(std::uint64_t{10});
  sizing.count = 2;
  EXPECT_EQ(read_link_sync_limits(sizing), (LinkSyncLimits{4136, 6 * 4136, 0}));

  server_link_persistence::ServerLinkSettings settings;
  settings.sync_registered = true;
  sizing.link_settings = std::make_shared<rt::Mutex<server_link_persistence::ServerLinkSettings>>(settings);
  EXPECT_EQ(read_link_sync_limits(sizing).registered_sync, 1);

  (void)sizing.link_settings->with([](auto& held) { held.sync_registered = false; });
  EXPECT_EQ(read_link_sync_limits(sizing).registered_sync, 0);

  EXPECT_THROW((void)sizing.link_settings->with([](auto& held) {
    held.sync_registered = true;
    throw std::runtime_error("poison");
  }),
               std::runtime_error);
  EXPECT_EQ(read_link_sync_limits(sizing).registered_sync, 0);
}

}  // namespace
}  // namespace korvane::server_link
