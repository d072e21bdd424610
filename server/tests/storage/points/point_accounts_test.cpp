#include "storage/points/point_accounts.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "point_store_fixture.hpp"

namespace korvane::points {
namespace {

using testing::PointStoreTest;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class PointAccountsTest : public PointStoreTest {};

TEST_F(PointAccountsTest, BalanceChangesStopAtTheFloor) {
  struct Case {
    const char* name;
    std::int64_t negative_limit;
    std::int64_t start;
    std::int64_t delta;
    std::int64_t expected;
    bool unchanged;
  };
  const Case cases[] = {
      {"debit stops at zero", 0, 1, -10, 0, false},
      {"debit at the floor changes nothing", 0, 0, -10, 0, true},
      {"debit within the floor", 6, 4, -10, -6, false},
      {"below the floor is not lowered", 5, -7, -1, -7, true},
      {"credit raises a balance below the floor", 5, -7, 3, -4, false},
  };
  for (const auto& c : cases) {
    set_negative_limit(c.negative_limit);
    const AccountId id = add_user(c.name, c.start);
    observed().clear();
    auto update = apply_point_balance_change(store(), id, c.delta);
    ASSERT_TRUE(update.has_value()) << c.name << ": " << update.error().debug_string();
    EXPECT_EQ(*update, (PointBalanceUpdate{c.unchanged, c.expected})) << c.name;
    EXPECT_EQ(balance_of(id), c.expected) << c.name;
    EXPECT_EQ(observed().size(), c.unchanged ? 0u : 1u) << c.name;
  }
}

TEST_F(PointAccountsTest, ChangingOperationsRefuseMissingInactiveAndOverflowingAccounts) {
  const AccountId missing = add_user("norow", std::nullopt);
  const AccountId inactive = add_user("gone", 5, false);
  const AccountId rich = add_user("rich", kMax);
  struct Case {
    const char* name;
    std::expected<PointBalanceUpdate, PointError> result;
    PointErrorKind error;
  };
  const Case cases[] = {
      {"no point row", apply_point_balance_change(store(), missing, 1), PointErrorKind::AccountNotFound},
      {"withdrawn registration", apply_point_balance_change(store(), inactive, 1), PointErrorKind::AccountInactive},
      {"overflow", apply_point_balance_change(store(), rich, 1), PointErrorKind::ArithmeticOverflow},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().kind(), c.error) << c.name;
  }
  auto floor = raise_point_balance_to_floor(store(), inactive, 10);
  ASSERT_FALSE(floor.has_value());
  EXPECT_EQ(floor.error().kind(), PointErrorKind::AccountInactive);
  // Reads by id still see the inactive account.
  auto record = read_point_balance(database(), inactive);
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((*record)->balance, 5);
  EXPECT_TRUE(observed().empty());
}

TEST_F(PointAccountsTest, TheLoginFloorRaisesOnlyALowerBalance) {
  const AccountId low = add_user("low", 3);
  const AccountId high = add_user("high", 12);
  EXPECT_EQ(raise_point_balance_to_floor(store(), low, 10).value_or(-1), 10);
  EXPECT_EQ(raise_point_balance_to_floor(store(), high, 10).value_or(-1), 12);
  EXPECT_EQ(observed(), std::vector<std::string>{"low"});
}

TEST_F(PointAccountsTest, TransfersAtTheirBounds) {
  const AccountId alice = add_user("alice", 4);
  const AccountId bob = add_user("bob", 1);
  const AccountId full = add_user("full", kMax);
  set_negative_limit(100);

  auto negative = transfer_points(store(), alice, bob, -1);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().kind(), PointErrorKind::NegativeAmount);

  // The floor below zero does not let a sender go short.
  auto short_sender = transfer_points(store(), alice, bob, 5);
  ASSERT_FALSE(short_sender.has_value());
  EXPECT_EQ(short_sender.error().kind(), PointErrorKind::InsufficientBalance);

  auto overflow = transfer_points(store(), alice, full, 1);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().kind(), PointErrorKind::ArithmeticOverflow);
  EXPECT_EQ(balance_of(alice), 4);

  observed().clear();
  EXPECT_EQ(transfer_points(store(), alice, bob, 0).value_or(PointTransferBalances{}), (PointTransferBalances{4, 1}));
  EXPECT_EQ(transfer_points(store(), alice, alice, 3).value_or(PointTransferBalances{}), (PointTransferBalances{4, 4}));
  EXPECT_TRUE(observed().empty());

  EXPECT_EQ(transfer_points(store(), alice, bob, 4).value_or(PointTransferBalances{}), (PointTransferBalances{0, 5}));
  EXPECT_EQ(balance_of(alice), 0);
  EXPECT_EQ(balance_of(bob), 5);
  EXPECT_EQ(observed(), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(PointAccountsTest, AdjustmentsAreRefusedBelowTheFloorAndAuditedWhenApplied) {
  const AccountId id = add_user("carol", 10);
  const auto audits = [&] {
    return count_of("SELECT COUNT(*) FROM audit_events WHERE action = 'points.balance.adjust'");
  };
  const auto before = audits();
  set_negative_limit(5);
  auto refused = adjust_point_balance(store(), id, -20, "root", "why");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PointErrorKind::NegativeBalance);
  EXPECT_EQ(audits(), before);

  auto unchanged = adjust_point_balance(store(), id, 0, "root", "why");
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_TRUE(unchanged->unchanged);
  EXPECT_EQ(audits(), before);

  set_negative_limit(10);
  auto applied = adjust_point_balance(store(), id, -20, "root", "too \"many\"");
  ASSERT_TRUE(applied.has_value()) << applied.error().debug_string();
  EXPECT_EQ(*applied, (PointAdjustment{false, -10, "carol"}));
  EXPECT_EQ(audits(), before + 1);
  auto details = db::query_single_row(
      sql(), "SELECT actor || '|' || target || '|' || outcome || '|' || details_json FROM audit_events "
             "WHERE action = 'points.balance.adjust' ORDER BY id DESC",
      {}, db::read_text_column);
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(*details, "root|carol|applied|{\"accountId\":\"" + accounts::account_id_text(id) +
                          "\",\"balance\":-10,\"delta\":-20,\"reason\":\"too \\\"many\\\"\",\"username\":\"carol\"}");
  EXPECT_EQ(observed(), std::vector<std::string>{"carol"});
}

TEST_F(PointAccountsTest, LinkedBalancesIgnoreTheFloorAndTellNoObserver) {
  const AccountId id = add_user("dave", 3);
  EXPECT_EQ(set_point_balance(database(), id, 3).value_or(PointBalanceUpdate{}), (PointBalanceUpdate{true, 3}));
  EXPECT_EQ(set_point_balance(database(), id, -50).value_or(PointBalanceUpdate{}), (PointBalanceUpdate{false, -50}));
  EXPECT_EQ(balance_of(id), -50);
  EXPECT_TRUE(observed().empty());
}

TEST_F(PointAccountsTest, UserNamesAreReadForAnyUserRow) {
  const AccountId id = add_user("Erin", std::nullopt, false);
  EXPECT_EQ(read_username_by_id(database(), id).value_or(std::nullopt), std::optional<std::string>("Erin"));
  AccountId unknown{};
  unknown[0] = 1;
  auto none = read_username_by_id(database(), unknown);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace korvane::points
