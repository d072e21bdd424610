#include "app/runtime/periodic_tasks/live_statistics.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "test_sessions.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace live_statistics_test {

namespace sr = session_registry;

class LiveStatisticsTest : public ::testing::Test {
 protected:
  void log_in(std::string name, std::uint8_t n, std::uint8_t level) { (void)testing::log_in_client(*registry_, name, n, level); }
  LiveStatisticsSample sample() { return rt::block_on(runtime_, live_statistics_provider(sources_)()); }

  std::shared_ptr<sr::SessionRegistry> registry_ = sr::SessionRegistry::create();
  LiveStatisticsSources sources_{.registry = registry_};
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(LiveStatisticsTest, AUserCountsOnceAtTheLevelOfItsFirstSession) {
  log_in("alice", 1, 1);
  log_in("alice", 2, 3);
  log_in("bob", 3, 0);
  sources_.share_totals = []() -> rt::Awaitable<std::optional<LocalShareTotals>> { co_return LocalShareTotals{7, 9}; };
  const auto taken = sample();
  EXPECT_EQ(taken.online_users, 2u);
  EXPECT_EQ(taken.users_by_level, (std::array<std::uint64_t, 6>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(taken.level_names[0], open_nap_settings::kBuiltInLevelNames[0]);
  // No linked server: the network is this server.
  EXPECT_EQ(taken.network, (NetworkSample{2, 7, 9, 2, 7, 9}));
}

TEST_F(LiveStatisticsTest, WithoutShareTotalsTheSampleHasNoNetworkPart) {
  log_in("alice", 1, 1);
  for (const bool share_runtime : {false, true}) {
    if (share_runtime) {
      sources_.share_totals = []() -> rt::Awaitable<std::optional<LocalShareTotals>> { co_return std::nullopt; };
    }
    const auto taken = sample();
    EXPECT_EQ(taken.online_users, 1u);
    EXPECT_TRUE(taken.users_by_level.has_value());
    EXPECT_FALSE(taken.shares.has_value());
    EXPECT_FALSE(taken.network.has_value());
  }
}

TEST(StatisticsPeak, RisesOnlyAndStopsAtTheLargestSignedValue) {
  std::atomic<std::int64_t> peak{0};
  raise_statistics_peak(peak, 10);
  raise_statistics_peak(peak, 4);
  EXPECT_EQ(peak.load(), 10);
  raise_statistics_peak(peak, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(peak.load(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace live_statistics_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks
