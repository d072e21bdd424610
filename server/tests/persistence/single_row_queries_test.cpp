#include "persistence/single_row_queries.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "migration_fixture.hpp"

namespace korvane::persistence {
namespace {

using testing::TempDatabase;
using testing::exec;

class SingleRowQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::migrate_to(db, 7);
    {
      Connection setup = db.connect();
      testing::insert_two_accounts(setup);
    }
    ASSERT_TRUE(open_main_database(db.path()).has_value());
    c = db.connect();
  }
  TempDatabase db;
  Connection c;
};

TEST_F(SingleRowQueriesTest, AccountReads) {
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

  auto credentials = read_login_credentials(c, BlobView{*id});
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->password_hash, "h");

  EXPECT_EQ(count_registered_users_below_level(c, 5).value_or(-1), 2);
  EXPECT_EQ(count_registered_users_below_level(c, 2).value_or(-1), 1);
}

TEST_F(SingleRowQueriesTest, StrictStorageClasses) {
  exec(c, "PRAGMA foreign_keys = OFF;"
          "UPDATE user_link_sync SET password_ciphertext = 'text' WHERE user_id = "
          "x'0000000000000000000000000000000b';"
          "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
          "password_kind, level, enabled, created_at, updated_at, created_by) VALUES "
          "('textid', 'C', 'carol', 1, 'h', 'normal', 1, 1, 0, 0, 'x')");
  auto ciphertext = read_link_sync_account(c, "bob");
  ASSERT_FALSE(ciphertext.has_value());
  EXPECT_EQ(ciphertext.error().kind, SqliteErrorKind::InvalidColumnType);
  EXPECT_EQ(ciphertext.error().column, 2);

  auto text_id = find_user_id_by_key(c, "carol");
  ASSERT_FALSE(text_id.has_value());
  EXPECT_EQ(text_id.error(), SqliteError::column_type(0, "id", SQLITE_TEXT));
}

TEST_F(SingleRowQueriesTest, AbsentRowsAndProbes) {
  auto none = find_user_id_by_key(c, "nobody");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, SqliteErrorKind::QueryReturnedNoRows);

  auto checksum = migration_checksum_lookup(c, 66);
  ASSERT_FALSE(checksum.has_value());
  EXPECT_EQ(checksum.error().kind, SqliteErrorKind::QueryReturnedNoRows);
  auto recorded = migration_checksum_lookup(c, 3);
  ASSERT_TRUE(recorded.has_value() && recorded->has_value());
  EXPECT_EQ(**recorded, "protocol-locale-v3");

  EXPECT_EQ(table_exists(c, ProbedTable::channel_bans).value_or(false), true);
  EXPECT_EQ(trigger_exists(c, "no_such_trigger").value_or(true), false);
  EXPECT_EQ(count_schema_table(c, CountedTable::user_activity).value_or(-1), 0);

  auto runtime = absent_when_no_row(read_runtime_settings_json(c));
  ASSERT_TRUE(runtime.has_value());
  EXPECT_FALSE(runtime->has_value());

  auto section = read_settings_section_with_revision(c, "log_output");
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->revision, 1);
  EXPECT_EQ(section->json, R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true})");

  auto integrity = run_integrity_check(c);
  ASSERT_TRUE(integrity.has_value());
  EXPECT_EQ(*integrity, "ok");
}

}  // namespace
}  // namespace korvane::persistence
