#include "links/sessions/initial_sync/initial_sync_budget.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

// 2 servers (4 frames), 3 channel frames, 2 bans (3 with the opener), the own 8029 and the 214:
// 12 frames before the users.
SyncFrameCounts base_counts() {
  return SyncFrameCounts{.servers = 2,
                         .channel_frames = 3,
                         .bans = 2,
                         .block_rules = 5,
                         .send_bans = true,
                         .local_users = 4,
                         .local_unregistered_users = 1,
                         .forwarded_users = 2};
}

TEST(PlanSyncFrames, ATotalEqualToTheLimitPassesAndOneMoreFails) {
  const SyncFrameCounts counts = base_counts();
  const auto plan = plan_sync_frames(counts, 18);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->total, 18u);
  EXPECT_TRUE(plan->announce_registered_users);
  EXPECT_EQ(plan_sync_frames(counts, 17).error(), SyncFrameBudgetError::OverLimit);
}

TEST(PlanSyncFrames, TheRegisteredBlockIsKeptOnlyWhenEverythingFits) {
  struct Case {
    std::uint64_t limit;
    bool kept;
    std::uint64_t total;  // 0: the run fails
  };
  // With the block: 12 + 4 + 4 + 2 = 22. Without it, only the one unregistered user is announced:
  // 12 + 1 + 2 = 15.
  const std::vector<Case> cases{{22, true, 22}, {21, false, 15}, {15, false, 15}, {14, false, 0}};
  for (const Case& c : cases) {
    SyncFrameCounts counts = base_counts();
    counts.registered_sync = true;
    counts.registered_rows = 3;
    const auto plan = plan_sync_frames(counts, c.limit);
    if (c.total == 0) {
      EXPECT_FALSE(plan.has_value()) << c.limit;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << c.limit;
    EXPECT_EQ(plan->keep_registered_block, c.kept) << c.limit;
    EXPECT_EQ(plan->registered_block_dropped, !c.kept) << c.limit;
    EXPECT_EQ(plan->announce_registered_users, c.kept) << c.limit;
    EXPECT_EQ(plan->total, c.total) << c.limit;
  }
}

TEST(PlanSyncFrames, AFailedPreparationAnnouncesOnlyUnregisteredUsers) {
  SyncFrameCounts counts = base_counts();
  counts.registered_sync = true;  // no block was prepared
  const auto plan = plan_sync_frames(counts, 100);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->announce_registered_users);
  EXPECT_FALSE(plan->registered_block_dropped);
  EXPECT_EQ(plan->total, 15u);
}

TEST(PlanSyncFrames, AnOverflowingSumFails) {
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  SyncFrameCounts servers = base_counts();
  servers.servers = kMost / 2 + 1;
  SyncFrameCounts channels = base_counts();
  channels.channel_frames = kMost - 5;
  SyncFrameCounts users = base_counts();
  users.local_users = kMost;  // the user count saturates, the total then overflows
  for (const auto& counts : {servers, channels, users}) {
    EXPECT_EQ(plan_sync_frames(counts, kMost).error(), SyncFrameBudgetError::Overflow);
  }
}

}  // namespace
}  // namespace korvane::server_link
