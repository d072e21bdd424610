#include "storage/accounts/account_registration.hpp"

#include <gtest/gtest.h>

#include "account_test_fixture.hpp"
#include "storage/accounts/account_import.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/friend_accounts.hpp"
#include "storage/accounts/link_sync/account_link_sync.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

class AccountRegistrationTest : public AccountStoreTest {
 protected:
  AccountWrite write_for(std::string_view name, std::string_view credential) {
    AccountWrite write;
    write.level = 1;
    write.username = std::string(name);
    write.credential = secret(credential);
    write.created_by = "op";
    write.last_set_by = "op";
    write.new_id = next_id();
    return write;
  }

  LinkAccountRecord link_record(std::string_view name, std::string_view password,
                                std::int64_t last_seen, std::int64_t level = 2) {
    LinkAccountRecord record;
    record.level = level;
    record.username = std::string(name);
    record.credential = security::slavanap_encode_password(password);
    record.last_seen = last_seen;
    record.credential_is_slavanap = true;
    return record;
  }
};

TEST_F(AccountRegistrationTest, RegisteredNamesAndStaleExpectationsAreRefused) {
  const AccountId id = add_account("Taken", "pw", 1);
  auto again = register_or_update_account(db(), write_for("TAKEN", "x"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), db::StoreErrorKind::AccountNotFound);

  AccountWrite update = write_for("Taken", "new");
  update.expected = ExpectedAccount{id, 2};
  auto stale = register_or_update_account(db(), update);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), db::StoreErrorKind::AccountNotFound);
  update.expected = ExpectedAccount{id, 1};
  EXPECT_EQ(ok(register_or_update_account(db(), update)), id);
  EXPECT_EQ(check_account_password(db(), id, "new"), PasswordCheck::Verified);
}

TEST_F(AccountRegistrationTest, ReregistrationKeepsTheIdAndResetsTheRest) {
  const AccountId id = add_account("Returning", "pw", 1);
  ASSERT_EQ(set_friend_account(db(), id, true), true);
  run_for("UPDATE point_accounts SET balance = 99 WHERE user_id = ?1", id);
  ASSERT_TRUE(unregister_account(db(), id).has_value());
  AccountWrite write = write_for("returning", "again");
  write.downloads = 4;
  EXPECT_EQ(ok(register_or_update_account(db(), write)), id);
  EXPECT_EQ(is_friend_account(db(), id), false);
  EXPECT_EQ(value_for("SELECT balance FROM point_accounts WHERE user_id = ?1", id), 10);
  EXPECT_EQ(value_for("SELECT downloads FROM user_link_sync WHERE user_id = ?1", id), 4);
}

TEST_F(AccountRegistrationTest, LinkSyncCases) {
  // A plain User that is not muzzled is not stored unless forced.
  auto plain = ok(sync_account_from_link(db(), link_record("Plain", "p", 10, 1), false));
  EXPECT_FALSE(plain.has_account);
  EXPECT_TRUE(plain.settled && plain.accepted);
  EXPECT_EQ(ok(find_registered_user_by_key(db(), "plain")), std::nullopt);

  auto created = ok(sync_account_from_link(db(), link_record("Mod", "p", 10), false));
  ASSERT_TRUE(created.has_account);
  EXPECT_EQ(check_account_password(db(), created.account_id, "p"), PasswordCheck::Verified);

  auto same_time = ok(sync_account_from_link(db(), link_record("Mod", "other", 10), false));
  EXPECT_FALSE(same_time.settled || same_time.accepted || same_time.credential_replaced);

  auto older = ok(sync_account_from_link(db(), link_record("Mod", "p", 5), false));
  ASSERT_TRUE(older.echo.has_value());
  EXPECT_EQ(older.echo->credential, security::slavanap_encode_password(std::string_view("p")));
  // The echo carries the stored row, not the older inbound copy.
  EXPECT_EQ(older.echo->username, "Mod");
  EXPECT_EQ(older.echo->level, 2);
  EXPECT_EQ(older.echo->last_seen, 10);
  EXPECT_FALSE(older.echo->points.has_value());
  EXPECT_FALSE(older.accepted);

  auto replaced = ok(sync_account_from_link(db(), link_record("Mod", "q", 20), false));
  EXPECT_TRUE(replaced.credential_replaced && replaced.accepted && !replaced.settled);
  EXPECT_EQ(check_account_password(db(), created.account_id, "q"), PasswordCheck::Verified);
}

// A password later in the network's order replaces the stored one whatever the last-seen times;
// the other fields still follow them, and the last-seen time never goes back.
TEST_F(AccountRegistrationTest, AnOrderedPasswordReplacesTheStoredOneWhateverTheLastSeenTimes) {
  struct Case {
    const char* what;
    std::int64_t inbound_seen;
    std::int64_t level_after;  // the stored level (2) stays unless the copy is newer
    std::int64_t seen_after;
  };
  const Case cases[] = {
      {"an older copy", 5, 2, 10},
      {"a copy as recent", 10, 2, 10},
      {"a newer copy", 20, 3, 20},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("Ordered") + std::to_string(c.inbound_seen);
    auto created = ok(sync_account_from_link(db(), link_record(name, "p", 10), false));
    ASSERT_TRUE(created.has_account) << c.what;
    LinkAccountRecord inbound = link_record(name, "q", c.inbound_seen);
    inbound.level = 3;
    auto ordered = ok(sync_account_from_link(db(), inbound, false, false, /*credential_ordered=*/true));
    EXPECT_TRUE(ordered.credential_replaced) << c.what;
    EXPECT_EQ(check_account_password(db(), created.account_id, "q"), PasswordCheck::Verified) << c.what;
    EXPECT_EQ(value_for("SELECT level FROM users WHERE id = ?1", created.account_id), c.level_after) << c.what;
    EXPECT_EQ(value_for("SELECT last_seen FROM user_link_sync WHERE user_id = ?1", created.account_id), c.seen_after)
        << c.what;
    // Once it holds that password, the same ordered copy changes nothing more.
    auto again = ok(sync_account_from_link(db(), inbound, false, false, true));
    EXPECT_FALSE(again.credential_replaced) << c.what;
  }
}

// Where the level changes only in the network's order, a newer copy brings everything but it.
TEST_F(AccountRegistrationTest, ANewerCopyKeepsAnOrderedLevel) {
  auto created = ok(sync_account_from_link(db(), link_record("KeptLevel", "p", 10), false));
  ASSERT_TRUE(created.has_account);
  LinkAccountRecord newer = link_record("KeptLevel", "p", 20);
  newer.level = 3;
  ASSERT_TRUE(ok(sync_account_from_link(db(), newer, false, false, false, /*keep_level=*/true)).accepted);
  EXPECT_EQ(value_for("SELECT level FROM users WHERE id = ?1", created.account_id), 2);
  EXPECT_EQ(value_for("SELECT last_seen FROM user_link_sync WHERE user_id = ?1", created.account_id), 20);
  newer.last_seen = 30;
  ASSERT_TRUE(ok(sync_account_from_link(db(), newer, false)).accepted);
  EXPECT_EQ(value_for("SELECT level FROM users WHERE id = ?1", created.account_id), 3);
}

TEST_F(AccountRegistrationTest, ImportIntoAnEmptyStoreOnly) {
  std::vector<FacenapAccount> accounts(2);
  accounts[0].name = "Imported";
  accounts[0].password = secret("pw");
  accounts[0].level = 1;
  accounts[0].balance = 42;
  accounts[1].name = "NoPassword";
  accounts[1].level = 1;
  EXPECT_EQ(ok(import_facenap_accounts(db(), accounts, "{}")), 2u);
  auto without = ok(find_registered_user_by_key(db(), "nopassword"));
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(check_account_password(db(), without->id, ""), PasswordCheck::Rejected);
  EXPECT_EQ(
      db::testing::count(sql(),
                         "SELECT balance FROM point_accounts JOIN users ON users.id = user_id "
                         "WHERE username = 'Imported'"),
      42);
  auto again = import_facenap_accounts(db(), {}, "{}");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), db::StoreErrorKind::ImportTargetNotEmpty);
  EXPECT_EQ(again.error().users(), 2u);
}

TEST_F(AccountRegistrationTest, EmptyImportWritesOnlyTheAuditRow) {
  EXPECT_EQ(ok(import_facenap_accounts(db(), {}, "{}")), 0u);
  EXPECT_EQ(db::testing::count(
                sql(), "SELECT COUNT(*) FROM audit_events WHERE action = 'admin.import.facenap'"),
            1);
}

}  // namespace
}  // namespace korvane::accounts
