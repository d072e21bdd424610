#include "storage/accounts/session_write_back.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "account_test_fixture.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;

constexpr std::string_view kTotals = "SELECT downloads * 1000 + uploads FROM user_link_sync WHERE user_id = ?1";
constexpr std::string_view kSelectStateBits = "SELECT state_bits FROM user_link_sync WHERE user_id = ?1";

class SessionWriteBackTest : public AccountStoreTest {};

TEST_F(SessionWriteBackTest, TotalsAreStoredForAPresentAccount) {
  const auto id = add_account("carol", "secret-one");
  ASSERT_TRUE(update_transfer_totals(db(), id, 7, 3).has_value());
  EXPECT_EQ(value_for(kTotals, id), 7003);
}

TEST_F(SessionWriteBackTest, RefusedTotalsWriteNothing) {
  const auto id = add_account("dave", "secret-two");
  ASSERT_TRUE(update_transfer_totals(db(), id, 1, 2).has_value());
  const std::uint64_t too_large = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  EXPECT_FALSE(update_transfer_totals(db(), id, too_large, 0).has_value());
  EXPECT_FALSE(update_transfer_totals(db(), id, 0, too_large).has_value());
  EXPECT_EQ(value_for(kTotals, id), 1002);
  AccountId missing{};
  missing[0] = 0x77;
  auto absent = update_transfer_totals(db(), missing, 1, 1);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind(), db::StoreErrorKind::AccountNotFound);
}

TEST_F(SessionWriteBackTest, CloakStateChangesOnlyTheCloakBitOfAPresentRegistration) {
  const auto id = add_account("erin", "secret-three", 2);
  run_for("UPDATE user_link_sync SET state_bits = 5 WHERE user_id = ?1", id);
  ASSERT_TRUE(update_cloak_state(db(), id, true).has_value());
  EXPECT_EQ(value_for(kSelectStateBits, id), 13);
  ASSERT_TRUE(update_cloak_state(db(), id, false).has_value());
  EXPECT_EQ(value_for(kSelectStateBits, id), 5);
  run_for("UPDATE registration_presence SET present = 0 WHERE user_id = ?1", id);
  EXPECT_FALSE(update_cloak_state(db(), id, true).has_value());
  EXPECT_EQ(value_for(kSelectStateBits, id), 5);
}

}  // namespace
}  // namespace korvane::accounts
