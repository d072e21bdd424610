#include "storage/accounts/credentials/account_credential_store.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/password_reissue.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

constexpr std::string_view kLastSeen = "SELECT last_seen FROM user_link_sync WHERE user_id = ?1";

class AccountCredentialStoreTest : public AccountStoreTest {};

TEST_F(AccountCredentialStoreTest, PasswordRulesComeBeforeAnyWork) {
  const AccountId id = add_account("Someone", "pw");
  const std::uint64_t clock = db().clock().value();
  for (const std::string_view bad : {std::string_view(""), std::string_view("a\x01"),
                                     std::string_view("a\xc2\x85"), std::string_view("\xff")}) {
    auto set = set_account_password(db(), id, bad, "admin");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind(), db::StoreErrorKind::InvalidPassword);
  }
  auto control = claim_account_password(db(), id, "a\x7f", ClaimMode::UnlessCurrent);
  ASSERT_FALSE(control.has_value());
  EXPECT_EQ(control.error().kind(), db::StoreErrorKind::InvalidPassword);
  EXPECT_EQ(db().clock().value(), clock);
}

TEST_F(AccountCredentialStoreTest, UnregisteredAccountStillAdvancesTheClock) {
  const AccountId id = add_account("Leaving", "pw");
  ASSERT_TRUE(unregister_account(db(), id).has_value());
  const std::uint64_t clock = db().clock().value();
  auto set = set_account_password(db(), id, "new", "admin");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind(), db::StoreErrorKind::AccountNotFound);
  EXPECT_EQ(db().clock().value(), clock + 2);
}

TEST_F(AccountCredentialStoreTest, ExhaustedClockWritesNothing) {
  const AccountId id = add_account("Clocked", "pw");
  const db::MainDatabase exhausted(db().path(), std::numeric_limits<std::uint64_t>::max() - 1);
  auto level = set_account_level(exhausted, id, 1, 2, "admin");
  ASSERT_FALSE(level.has_value());
  EXPECT_EQ(level.error().kind(), db::StoreErrorKind::AuthRevisionClockExhausted);
  EXPECT_EQ(value_for("SELECT level FROM users WHERE id = ?1", id), 1);
}

TEST_F(AccountCredentialStoreTest, ClearedAccountIsClaimedOnce) {
  const AccountId id = add_account("Claimable", "pw");
  ASSERT_TRUE(clear_account_password(db(), id, "admin").has_value());
  auto claimed = claim_account_password(db(), id, "mine", ClaimMode::EmptyCredentialOnly);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().debug_string();
  EXPECT_FALSE(*claimed);
  EXPECT_EQ(check_account_password(db(), id, "mine"), PasswordCheck::Verified);
  EXPECT_EQ(check_account_password(db(), id, "other"), PasswordCheck::Rejected);
  EXPECT_EQ(claim_account_password(db(), id, "other", ClaimMode::EmptyCredentialOnly), true);
}

TEST_F(AccountCredentialStoreTest, UnlessCurrentKeepsTheCurrentPasswordUntouched) {
  const AccountId id = add_account("Current", "pw");
  run_for("UPDATE user_link_sync SET last_seen = 5 WHERE user_id = ?1", id);
  EXPECT_EQ(claim_account_password(db(), id, "pw", ClaimMode::UnlessCurrent), true);
  EXPECT_EQ(value_for(kLastSeen, id), 5);
  EXPECT_EQ(claim_account_password(db(), id, "", ClaimMode::UnlessCurrent), false);
  EXPECT_EQ(check_account_password(db(), id, ""), PasswordCheck::Verified);
  EXPECT_GT(value_for(kLastSeen, id), 5);
  EXPECT_EQ(value_for("SELECT last_set_by = 'password-reset' FROM user_link_sync WHERE user_id = ?1", id), 1);
}

TEST_F(AccountCredentialStoreTest, PasswordChangeDropsPendingReissue) {
  const AccountId id = add_account("Reissued", "pw");
  ASSERT_TRUE(save_recovery_email(db(), id, "a@example.org", "admin").has_value());
  EXPECT_EQ(issue_password_reissue(db(), id, "a@example.org", "$argon2id$x", 10, 20, "admin"), true);
  ASSERT_TRUE(set_account_password(db(), id, "newpw", "admin").has_value());
  EXPECT_EQ(value_for("SELECT COUNT(*) FROM password_reissue_pending WHERE user_id = ?1", id), 0);
  EXPECT_EQ(value_for("SELECT credential_encoding = 'raw' AND last_set_by = 'admin' FROM "
                      "user_link_sync WHERE user_id = ?1",
                      id),
            1);
}

TEST_F(AccountCredentialStoreTest, LevelIsCompareAndSet) {
  const AccountId id = add_account("Leveled", "pw", 1);
  auto stale = set_account_level(db(), id, 2, 3, "admin");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), db::StoreErrorKind::AccountNotFound);
  EXPECT_EQ(value_for("SELECT level FROM users WHERE id = ?1", id), 1);
  ASSERT_TRUE(set_account_level(db(), id, 1, 3, "op").has_value());
  EXPECT_EQ(ok(read_account_level(db(), id)), 3);
}

TEST_F(AccountCredentialStoreTest, UnregisteringTwiceFails) {
  const AccountId id = add_account("Twice", "pw");
  ASSERT_TRUE(save_recovery_email(db(), id, "t@example.org", "admin").has_value());
  ASSERT_TRUE(unregister_account(db(), id).has_value());
  EXPECT_EQ(value_for("SELECT COUNT(*) FROM account_recovery_emails WHERE user_id = ?1", id), 0);
  auto again = unregister_account(db(), id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), db::StoreErrorKind::AccountNotFound);
}

}  // namespace
}  // namespace korvane::accounts
