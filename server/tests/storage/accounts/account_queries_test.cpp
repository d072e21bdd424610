#include "storage/accounts/account_queries.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "../db/schema/migration_fixture.hpp"

namespace korvane::accounts {
namespace {

using db::testing::exec;

using AccountQueriesTest = db::schema::testing::TwoAccountsDatabaseTest;

TEST_F(AccountQueriesTest, AccountReads) {
  auto id = find_user_id_by_key(c, "alice");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 16u);

  auto account = read_link_sync_account(c, "bob");
  ASSERT_TRUE(account.has_value()) << account.error().to_string();
  EXPECT_EQ(account->username, "Bob");
  EXPECT_FALSE(account->password_ciphertext.has_value());
  EXPECT_EQ(account->credential_encoding, "raw");
  EXPECT_EQ(account->level, 2);
  EXPECT_EQ(account->created, 200);
  EXPECT_EQ(account->created_by, "console");
  EXPECT_EQ(account->present, 1);

  auto presence = read_account_presence_by_key(c, "alice");
  ASSERT_TRUE(presence.has_value());
  EXPECT_TRUE(presence->present);
  EXPECT_EQ(presence->password_kind, "normal");

  auto credentials = read_login_credentials(c, db::BlobView{*id});
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->password_hash, "h");

  EXPECT_EQ(count_registered_users_below_level(c, 5).value_or(-1), 2);
  EXPECT_EQ(count_registered_users_below_level(c, 2).value_or(-1), 1);
}

TEST_F(AccountQueriesTest, StrictStorageClasses) {
  exec(c, "PRAGMA foreign_keys = OFF;"
          "UPDATE user_link_sync SET password_ciphertext = 'text' WHERE user_id = "
          "x'0000000000000000000000000000000b';"
          "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
          "password_kind, level, enabled, created_at, updated_at, created_by) VALUES "
          "('textid', 'C', 'carol', 1, 'h', 'normal', 1, 1, 0, 0, 'x')");
  auto ciphertext = read_link_sync_account(c, "bob");
  ASSERT_FALSE(ciphertext.has_value());
  EXPECT_EQ(ciphertext.error().kind, db::SqliteErrorKind::InvalidColumnType);
  EXPECT_EQ(ciphertext.error().column, 2);

  auto text_id = find_user_id_by_key(c, "carol");
  ASSERT_FALSE(text_id.has_value());
  EXPECT_EQ(text_id.error(), db::SqliteError::column_type(0, "id", SQLITE_TEXT));
}

TEST_F(AccountQueriesTest, AbsentAccount) {
  auto none = find_user_id_by_key(c, "nobody");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, db::SqliteErrorKind::QueryReturnedNoRows);
}

}  // namespace
}  // namespace korvane::accounts
