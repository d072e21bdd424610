#include "storage/points/point_rules.hpp"

#include <gtest/gtest.h>

#include "point_store_fixture.hpp"
#include "storage/points/transfer_point_gate.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::points {
namespace {

using testing::PointRuleTest;

class PointRulesTest : public PointRuleTest {};

// Default settings (floor 0, cost 1, credit 7): one search at balance 1, then refused with the
// credit shown; one channel message later the searches work again. A Moderator at 0 is never
// refused.
TEST_F(PointRulesTest, SearchesSpendDownToTheFloorAndChannelMessagesEarn) {
  const AccountId user = add_user("alice", 1);
  const AccountId moderator = add_user("mod", 0);
  const auto ctx = rule_context();
  const SearchRequester alice{user, 1};
  EXPECT_EQ(charge_search_points(ctx, alice), (PointGateAnswer{false, 7}));
  EXPECT_EQ(balance_of(user), 0);
  EXPECT_EQ(charge_search_points(ctx, alice), (PointGateAnswer{true, 7}));
  EXPECT_EQ(charge_search_points(ctx, SearchRequester{moderator, 2}), (PointGateAnswer{false, 7}));
  EXPECT_EQ(balance_of(moderator), 0);

  credit_channel_message(ctx, "alice", "~quiet");
  EXPECT_EQ(balance_of(user), 0);
  credit_channel_message(ctx, "ALICE", "hello");
  EXPECT_EQ(balance_of(user), 7);
  EXPECT_EQ(charge_search_points(ctx, alice), (PointGateAnswer{false, 7}));
  // Unregistered users and gone sessions pay nothing and are never refused.
  EXPECT_EQ(charge_search_points(ctx, SearchRequester{std::nullopt, 1}), (PointGateAnswer{false, 7}));
  EXPECT_EQ(charge_search_points(ctx, std::nullopt), (PointGateAnswer{false, 7}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(PointRulesTest, TransferGateRefusesAtTheFloorOnly) {
  add_user("poor", 0);
  add_user("owed", -3);
  add_user("rich", 5);
  add_user("norow", std::nullopt);
  const auto ctx = rule_context();
  struct Case {
    const char* name;
    std::int64_t negative_limit;
    PointGateAnswer expected;
  };
  const Case cases[] = {
      {"poor", 0, {true, 7}},   {"owed", 0, {true, 7}},    {"rich", 0, {false, 7}},
      {"nobody", 0, {false, 0}}, {"norow", 0, {false, 0}}, {"owed", 5, {false, 7}},
  };
  for (const auto& c : cases) {
    set_negative_limit(c.negative_limit);
    EXPECT_EQ(check_transfer_point_gate(ctx, c.name), c.expected) << c.name << " with limit " << c.negative_limit;
  }
  change_settings([](auto& s) { s.enabled = false; });
  EXPECT_EQ(check_transfer_point_gate(ctx, "poor"), (PointGateAnswer{false, 0}));
}

// The floor applies at every login whatever `enabled` says; the notice only while enabled.
TEST_F(PointRulesTest, LoginFloorRaisesToTheInitialGrant) {
  const AccountId low = add_user("low", 3);
  const AccountId high = add_user("high", 12);
  const auto ctx = rule_context();
  EXPECT_EQ(apply_login_point_floor(ctx, low), std::optional<std::int64_t>(10));
  EXPECT_EQ(apply_login_point_floor(ctx, high), std::optional<std::int64_t>(12));
  change_settings([](auto& s) {
    s.enabled = false;
    s.initial_grant = 20;
  });
  EXPECT_EQ(apply_login_point_floor(ctx, low), std::nullopt);
  EXPECT_EQ(balance_of(low), 20);
  const AccountId gone = add_user("gone", 1, false);
  EXPECT_EQ(apply_login_point_floor(ctx, gone), std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_POINTS_DEGRADED error_id=login-floor"});
}

TEST_F(PointRulesTest, TransferCompletionCostsTheDownloaderAndRewardsTheSharer) {
  const AccountId downloader = add_user("down", 4);
  const AccountId sharer = add_user("up", 0);
  const AccountId leech = add_user("leech", 4);
  const auto ctx = rule_context();
  settle_transfer_points(ctx, "leech", 0, TransferCompletion::Download);
  settle_transfer_points(ctx, "down", std::nullopt, TransferCompletion::Download);
  EXPECT_EQ(balance_of(leech), 4);
  EXPECT_EQ(balance_of(downloader), 4);
  settle_transfer_points(ctx, "down", 1, TransferCompletion::Download);
  settle_transfer_points(ctx, "up", 1, TransferCompletion::Upload);
  EXPECT_EQ(balance_of(downloader), 0);
  EXPECT_EQ(balance_of(sharer), 10);
  set_negative_limit(6);
  EXPECT_TRUE(set_point_balance(database(), downloader, 4).has_value());
  settle_transfer_points(ctx, "down", 1, TransferCompletion::Download);
  EXPECT_EQ(balance_of(downloader), -6);
}

TEST_F(PointRulesTest, BalanceByNameAndAStoreWithoutDatabase) {
  add_user("alice", 9);
  EXPECT_EQ(read_point_balance_by_name(rule_context(), "Alice"), std::optional<std::int64_t>(9));
  EXPECT_EQ(read_point_balance_by_name(rule_context(), "nobody"), std::nullopt);
  const PointRuleContext none{std::nullopt, nullptr};
  EXPECT_EQ(read_point_settings_logged(none), std::nullopt);
  EXPECT_EQ(check_transfer_point_gate(none, "alice"), (PointGateAnswer{false, 0}));
  EXPECT_EQ(charge_search_points(none, SearchRequester{std::nullopt, 1}), (PointGateAnswer{false, 0}));
}

// The relay's gate answers from the store off the io thread.
TEST_F(PointRulesTest, TheSharedGateAnswersFromTheBlockingPool) {
  add_user("poor", 0);
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  StoreTransferPointGate gate(rule_context());
  EXPECT_EQ(rt::block_on(runtime, gate.check("poor")), (PointGateAnswer{true, 7}));
  EXPECT_EQ(rt::block_on(runtime, gate.check("nobody")), (PointGateAnswer{false, 0}));
}

}  // namespace
}  // namespace korvane::points
