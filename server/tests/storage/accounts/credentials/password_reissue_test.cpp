#include "storage/accounts/credentials/password_reissue.hpp"

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/accounts/friend_accounts.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

constexpr std::string_view kPending =
    "SELECT COUNT(*) FROM password_reissue_pending WHERE user_id = ?1";

class AccountSideTablesTest : public AccountStoreTest {};

TEST_F(AccountSideTablesTest, FriendList) {
  const AccountId a = add_account("Bea", "pw");
  const AccountId b = add_account("al", "pw");
  EXPECT_EQ(set_friend_account(db(), a, true), true);
  EXPECT_EQ(set_friend_account(db(), a, true), false);
  EXPECT_EQ(set_friend_account(db(), b, false), false);
  EXPECT_EQ(set_friend_account(db(), b, true), true);
  EXPECT_EQ(ok(list_friend_account_names(db())), (std::vector<std::string>{"al", "Bea"}));
  ASSERT_TRUE(unregister_account(db(), b).has_value());
  EXPECT_EQ(ok(list_friend_account_names(db())), (std::vector<std::string>{"Bea"}));
  EXPECT_EQ(is_friend_account(db(), b), false);
  EXPECT_EQ(is_friend_account(db(), a), true);
  auto gone = set_friend_account(db(), b, true);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), db::StoreErrorKind::AccountNotFound);
}

TEST_F(AccountSideTablesTest, RecoveryAddressChangesCancelReissues) {
  const AccountId id = add_account("Mailer", "pw");
  EXPECT_EQ(update_recovery_email(db(), id, std::nullopt, "admin"), false);
  EXPECT_EQ(update_recovery_email(db(), id, std::string("m@example.org"), "admin"), true);
  run_for("UPDATE account_recovery_emails SET updated_at = 1 WHERE user_id = ?1", id);
  EXPECT_EQ(update_recovery_email(db(), id, std::string("m@example.org"), "other"), false);
  EXPECT_EQ(value_for("SELECT updated_at FROM account_recovery_emails WHERE user_id = ?1", id), 1);

  EXPECT_EQ(issue_password_reissue(db(), id, "M@example.org", "$argon2id$x", 1, 2, "admin"), false);
  EXPECT_EQ(issue_password_reissue(db(), id, "m@example.org", "$argon2id$x", 1, 2, "admin"), true);
  EXPECT_EQ(value_for(kPending, id), 1);
  ASSERT_TRUE(save_recovery_email(db(), id, "n@example.org", "admin").has_value());
  EXPECT_EQ(value_for(kPending, id), 0);
  EXPECT_EQ(update_recovery_email(db(), id, std::nullopt, "admin"), true);
  EXPECT_EQ(ok(read_recovery_email(db(), id)), std::nullopt);
}

TEST_F(AccountSideTablesTest, RedemptionAroundTheExpiry) {
  const AccountId id = add_account("Forgetful", "old");
  ASSERT_TRUE(save_recovery_email(db(), id, "f@example.org", "admin").has_value());
  const std::string temporary = ok(security::hash_password(std::string_view("temp")));
  ASSERT_EQ(issue_password_reissue(db(), id, "f@example.org", temporary, 100, 200, "admin"), true);
  run_for("UPDATE user_link_sync SET last_seen = 5 WHERE user_id = ?1", id);

  EXPECT_EQ(redeem_password_reissue(db(), id, "wrong", 199), ReissueOutcome::Mismatch);
  EXPECT_EQ(value_for(kPending, id), 1);
  EXPECT_EQ(redeem_password_reissue(db(), id, "temp", 199), ReissueOutcome::Redeemed);
  EXPECT_EQ(value_for(kPending, id), 0);
  EXPECT_EQ(check_account_password(db(), id, "temp"), PasswordCheck::Verified);
  EXPECT_EQ(value_for("SELECT last_set_by = 'password-reissue' AND credential_encoding = 'raw' "
                      "AND last_seen > 5 FROM user_link_sync WHERE user_id = ?1",
                      id),
            1);
  EXPECT_EQ(redeem_password_reissue(db(), id, "temp", 199), ReissueOutcome::NoneIssued);

  ASSERT_EQ(issue_password_reissue(db(), id, "f@example.org", temporary, 100, 200, "admin"), true);
  EXPECT_EQ(redeem_password_reissue(db(), id, "temp", 200), ReissueOutcome::Expired);
  EXPECT_EQ(value_for(kPending, id), 0);
}

TEST_F(AccountSideTablesTest, ARowChangedAfterTheDecisionIsDecidedOnAnew) {
  const AccountId id = add_account("Raced", "old");
  ASSERT_TRUE(save_recovery_email(db(), id, "r@example.org", "admin").has_value());
  const std::string first = ok(security::hash_password(std::string_view("first")));
  ASSERT_EQ(issue_password_reissue(db(), id, "r@example.org", first, 100, 200, "admin"), true);
  const auto read = ok(db::with_reader(
      db(), [&](db::Connection& connection) { return read_pending_reissue(connection, id); }));
  ASSERT_TRUE(read.has_value());
  // Issued again between the read and the redemption: "first" matched the row as read, but the
  // write finds another row, decides on it and so redeems nothing.
  const std::string second = ok(security::hash_password(std::string_view("second")));
  ASSERT_EQ(issue_password_reissue(db(), id, "r@example.org", second, 100, 200, "admin"), true);
  EXPECT_EQ(redeem_password_reissue(db(), id, "first", 150, read), ReissueOutcome::Mismatch);
  EXPECT_EQ(check_account_password(db(), id, "old"), PasswordCheck::Verified);
  // A decision that writes nothing stands on the row as read, as if made before the new issue.
  EXPECT_EQ(redeem_password_reissue(db(), id, "second", 150, read), ReissueOutcome::Mismatch);
  EXPECT_EQ(redeem_password_reissue(db(), id, "second", 150), ReissueOutcome::Redeemed);
  EXPECT_EQ(check_account_password(db(), id, "second"), PasswordCheck::Verified);
}

TEST_F(AccountSideTablesTest, PurgeRemovesRowsExpiringAtTheTime) {
  const AccountId id = add_account("Purged", "pw");
  ASSERT_TRUE(save_recovery_email(db(), id, "p@example.org", "admin").has_value());
  ASSERT_EQ(issue_password_reissue(db(), id, "p@example.org", "$argon2id$x", 1, 50, "admin"), true);
  EXPECT_EQ(purge_expired_reissues(db(), 49), 0u);
  EXPECT_EQ(purge_expired_reissues(db(), 50), 1u);
}

}  // namespace
}  // namespace korvane::accounts
