// Resetting an unregistered account before it is registered again: every companion row goes
// back to its fresh state inside the caller's transaction, and a missing companion row fails
// the reset so that the caller's rollback undoes the rest.

#include <gtest/gtest.h>

#include <optional>

#include "../db/temp_database.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::accounts {
namespace {

using db::testing::TempDatabase;

constexpr std::string_view kAccountRows = R"sql(
INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind,
  level, enabled, created_at, updated_at, created_by)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 'Old', 'old', 1, 'h', 'generated', 2, 0, 5, 5, 'x');
INSERT OR REPLACE INTO registration_presence (user_id, present)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 0);
INSERT OR REPLACE INTO user_state (user_id, generic_wallop_preference)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 'hidden');
INSERT OR REPLACE INTO user_link_sync (user_id, downloads, uploads, last_ipv4, last_ipv6, last_seen,
  state_bits, created, created_by, last_set_by)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 4, 5, 16777343, '::1', 9, 8, 7, 'x', 'x');
INSERT OR REPLACE INTO point_accounts (user_id, balance, updated_at)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 999, 'then');
INSERT INTO friend_accounts (account_id) VALUES (x'0102030405060708090a0b0c0d0e0f10');
INSERT INTO account_recovery_emails (user_id, address, updated_at, updated_by)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 'a@b.c', 1, 'x');
INSERT INTO password_reissue_pending (user_id, temporary_hash, issued_at, expires_at, issued_by)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 'h', 1, 2, 'x');
INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at)
  VALUES (x'0102030405060708090a0b0c0d0e0f10', 0.5, 1, 3);
)sql";

constexpr AccountId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class AccountResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    c_ = temp_.connect();
    db::testing::exec(c_, kAccountRows);
  }
  std::int64_t count(std::string_view sql) { return db::testing::count(c_, sql); }

  TempDatabase temp_;
  db::Connection c_;
};

TEST_F(AccountResetTest, EveryCompanionRowStartsAfresh) {
  db::testing::exec(c_, "BEGIN IMMEDIATE");
  auto reset = reset_account_for_reregistration(c_, kId, "admin");
  ASSERT_TRUE(reset.has_value()) << reset.error().debug_string();
  db::testing::exec(c_, "COMMIT");

  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE password_kind = 'normal' AND enabled = 1 AND "
                  "created_by = 'admin' AND created_at > 5"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_state WHERE generic_wallop_preference = 'visible'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_link_sync WHERE downloads = 0 AND uploads = 0 AND "
                  "last_ipv6 IS NULL AND last_ipv4 = 0 AND state_bits = 0 AND created > 7 AND "
                  "created_by = 'admin' AND last_set_by = 'admin'"),
            1);
  for (std::string_view table : {"friend_accounts", "account_recovery_emails",
                                 "password_reissue_pending", "user_online_rates"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }
  // The initial balance of the stored point settings (10 by default).
  EXPECT_EQ(count("SELECT balance FROM point_accounts"), 10);
}

TEST_F(AccountResetTest, AMissingStateRowFailsAndTheRollbackUndoesTheRest) {
  db::testing::exec(c_, "DELETE FROM user_state");
  db::testing::exec(c_, "BEGIN IMMEDIATE");
  auto reset = reset_account_for_reregistration(c_, kId, "admin");
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
  db::rollback_if_in_transaction(c_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE password_kind = 'generated' AND enabled = 0"), 1);
  EXPECT_EQ(count("SELECT balance FROM point_accounts"), 999);
}

// The point grant is the last step: by then every other row was reset or deleted, and the
// caller's rollback must bring all of them back.
TEST_F(AccountResetTest, AFailingPointGrantIsPointInitializationAndTheRollbackUndoesTheRest) {
  db::testing::exec(c_, "DELETE FROM app_settings WHERE section = 'points'");
  db::testing::exec(c_, "BEGIN IMMEDIATE");
  auto reset = reset_account_for_reregistration(c_, kId, "admin");
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().kind(), db::StoreErrorKind::PointInitialization);
  EXPECT_EQ(count("SELECT COUNT(*) FROM point_accounts"), 0);  // deleted before the grant
  db::rollback_if_in_transaction(c_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE password_kind = 'generated' AND enabled = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_state WHERE generic_wallop_preference = 'hidden'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_link_sync WHERE downloads = 4 AND uploads = 5"), 1);
  for (std::string_view table : {"friend_accounts", "account_recovery_emails",
                                 "password_reissue_pending", "user_online_rates"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table)), 1) << table;
  }
  EXPECT_EQ(count("SELECT balance FROM point_accounts"), 999);
}

}  // namespace
}  // namespace korvane::accounts
