#include "state/channels/store/channel_runtime_policy.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel {
namespace {

using db::testing::exec;
using db::testing::TempDatabase;

class ChannelRuntimePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::schema::open_main_database(db_.path()).has_value());
    c_ = db_.connect();
  }
  std::optional<ChannelStoreErrorKind> save_error(std::uint64_t expected, std::uint8_t per_user,
                                                  std::uint16_t total, std::uint16_t bytes) {
    auto saved = save_channel_runtime_policy(c_, expected, true, per_user, total, bytes);
    return saved ? std::nullopt : std::optional(saved.error().kind());
  }

  TempDatabase db_;
  db::Connection c_;
};

TEST_F(ChannelRuntimePolicyTest, AFreshDatabaseHoldsTheDefaults) {
  EXPECT_EQ(load_channel_runtime_policy(c_), ChannelRuntimePolicy{});
}

TEST_F(ChannelRuntimePolicyTest, SaveChecksLimitsAndTheRevision) {
  EXPECT_EQ(save_error(1, 10, 1024, 1), ChannelStoreErrorKind::InvalidChannelPolicy);
  EXPECT_EQ(save_error(1, 16, 10, 1), ChannelStoreErrorKind::InvalidChannelPolicy);
  EXPECT_EQ(save_error(1, 10, 10, 0), ChannelStoreErrorKind::InvalidChannelPolicy);
  EXPECT_EQ(save_error(UINT64_MAX, 10, 10, 1), ChannelStoreErrorKind::RevisionOverflow);
  EXPECT_EQ(save_error(INT64_MAX, 10, 10, 1), ChannelStoreErrorKind::RevisionOverflow);
  EXPECT_EQ(save_error(1, 15, 1023, 1), std::nullopt);
  exec(c_, "UPDATE channel_runtime_policy SET revision = 4, anonymous_user_cap = 77");
  EXPECT_EQ(save_error(3, 1, 1, 1), ChannelStoreErrorKind::RevisionConflict);
  const auto saved = save_channel_runtime_policy(c_, 4, false, 2, 3, 4);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (ChannelRuntimePolicy{5, false, 2, 3, 4, true, 77}));
  EXPECT_EQ(load_channel_runtime_policy(c_), *saved);
}

TEST_F(ChannelRuntimePolicyTest, ARowBreakingALimitDoesNotLoad) {
  exec(c_, "PRAGMA ignore_check_constraints = ON");
  for (const char* update : {"UPDATE channel_runtime_policy SET max_channels_per_user = 16",
                             "UPDATE channel_runtime_policy SET anonymous_user_cap = 1",
                             "UPDATE channel_runtime_policy SET revision = -1"}) {
    exec(c_, "UPDATE channel_runtime_policy SET revision = 1, max_channels_per_user = 10, anonymous_user_cap = 1000");
    exec(c_, update);
    const auto loaded = load_channel_runtime_policy(c_);
    ASSERT_FALSE(loaded.has_value()) << update;
    EXPECT_EQ(loaded.error().kind(), ChannelStoreErrorKind::InvalidChannelPolicy) << update;
  }
  exec(c_, "DELETE FROM channel_runtime_policy");
  EXPECT_EQ(load_channel_runtime_policy(c_).error().kind(), ChannelStoreErrorKind::InvalidChannelPolicy);
}

TEST(ChannelRuntimePolicyControl, OnlyMovesForwardInRevision) {
  auto leech_identity = std::make_shared<std::atomic<bool>>(false);
  ChannelRuntimePolicy policy;
  policy.revision = 5;
  const ChannelRuntimePolicyControl control(policy, leech_identity);
  EXPECT_TRUE(leech_identity->load());

  ChannelRuntimePolicy older = policy;
  older.revision = 4;
  older.anonymous_user_cap = 3;
  older.anonymous_leech_identity = false;
  EXPECT_TRUE(apply_channel_runtime_policy(control, older));
  EXPECT_EQ(control.held()->revision, 5u);
  EXPECT_EQ(control.held()->anonymous_user_cap, 1000u);
  EXPECT_TRUE(leech_identity->load());

  ChannelRuntimePolicy newer = older;
  newer.revision = 6;
  EXPECT_TRUE(apply_channel_runtime_policy(control, newer));
  EXPECT_EQ(control.held()->anonymous_user_cap, 3u);
  EXPECT_FALSE(leech_identity->load());
}

}  // namespace
}  // namespace korvane::channel
