// Databases left at older levels, or changed by hand, meeting the migration runner.

#include <gtest/gtest.h>

#include "storage/db/schema/migration_runner.hpp"
#include "storage/db/schema/migration_steps.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/schema/schema_checks.hpp"
#include "storage/db/schema/schema_verification.hpp"
#include "migration_fixture.hpp"

namespace korvane::db::schema {
namespace {

using db::testing::count;
using db::testing::exec;
using db::testing::TempDatabase;
using testing::insert_two_accounts;
using testing::migrate_to;

std::int64_t history_rows(Connection& c) {
  return count(c, "SELECT COUNT(*) FROM schema_migrations");
}

TEST(MigrationLevels, AccountsGetTheirCompanionRows) {
  TempDatabase db;
  migrate_to(db, 7);
  {
    Connection c = db.connect();
    insert_two_accounts(c);
  }
  auto opened = open_main_database(db.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  Connection c = db.connect();
  const struct {
    std::string_view probe;
    std::int64_t rows;
  } cases[] = {
      {"SELECT COUNT(*) FROM user_state WHERE generic_wallop_preference = 'visible'", 2},
      {"SELECT COUNT(*) FROM user_link_sync JOIN users ON users.id = user_link_sync.user_id "
       "WHERE password_ciphertext IS NULL AND created = created_at AND "
       "user_link_sync.created_by = users.created_by AND last_set_by = users.created_by",
       2},
      {"SELECT COUNT(*) FROM registration_presence WHERE present = 1", 2},
      {"SELECT COUNT(*) FROM point_accounts WHERE balance = 0", 2},
      {"SELECT COUNT(*) FROM sqlite_schema WHERE name = 'user_activity'", 0},
      {"SELECT COUNT(*) FROM schema_migrations", 71},
  };
  for (const auto& tc : cases) EXPECT_EQ(count(c, tc.probe), tc.rows) << tc.probe;
}

TEST(MigrationLevels, LaterVisitsMoveIntoLastSeen) {
  TempDatabase db;
  migrate_to(db, 7);
  {
    Connection c = db.connect();
    insert_two_accounts(c);
  }
  migrate_to(db, 40);
  {
    Connection c = db.connect();
    exec(c, "UPDATE user_link_sync SET last_seen = 1000");
    exec(c, "UPDATE user_activity SET last_visit_utc = '2001-09-09T01:46:40Z' WHERE user_id = "
            "x'0000000000000000000000000000000a'");
    exec(c, "UPDATE user_activity SET last_visit_utc = '1970-01-01T00:00:10Z' WHERE user_id = "
            "x'0000000000000000000000000000000b'");
  }
  auto opened = open_main_database(db.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  Connection c = db.connect();
  EXPECT_EQ(count(c, "SELECT last_seen FROM user_link_sync WHERE user_id = "
                     "x'0000000000000000000000000000000a'"),
            1000000000);
  EXPECT_EQ(count(c, "SELECT last_seen FROM user_link_sync WHERE user_id = "
                     "x'0000000000000000000000000000000b'"),
            1000);
}

TEST(MigrationLevels, CurrentDatabaseIsOnlyVerified) {
  TempDatabase db;
  ASSERT_TRUE(open_main_database(db.path()).has_value());
  // An idle connection keeps the log in place, so any write of the second opening would show.
  Connection idle = db.connect();
  const auto log = db.dir() / "main.sqlite-wal";
  const auto log_size = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  const auto applied = count(idle, "SELECT SUM(applied_at) FROM schema_migrations");
  ASSERT_TRUE(open_main_database(db.path()).has_value());
  EXPECT_EQ(std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0, log_size);
  EXPECT_EQ(count(idle, "SELECT SUM(applied_at) FROM schema_migrations"), applied);
}

TEST(MigrationLevels, AFailingStepLeavesTheDatabaseAsItWas) {
  TempDatabase db;
  migrate_to(db, 40);
  {
    Connection c = db.connect();
    exec(c, "CREATE TABLE msgserv_messages (x)");  // step 41 cannot create it
  }
  auto opened = open_main_database(db.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), StoreErrorKind::Storage);
  Connection c = db.connect();
  EXPECT_EQ(count(c, "PRAGMA user_version"), 40);
  EXPECT_EQ(history_rows(c), 40);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'password_deny_entries'"), 0);
}

TEST(MigrationLevels, HalfAppliedChannelModesAreRefused) {
  TempDatabase db;
  migrate_to(db, 25);
  {
    Connection c = db.connect();
    exec(c, "ALTER TABLE registered_channels ADD COLUMN is_moderated INTEGER NOT NULL DEFAULT 0 "
            "CHECK(is_moderated IN (0, 1))");
  }
  auto opened = open_main_database(db.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), StoreErrorKind::InvalidSchema);
  Connection c = db.connect();
  EXPECT_EQ(count(c, "PRAGMA user_version"), 25);
  EXPECT_EQ(history_rows(c), 25);
}

TEST(MigrationLevels, ChannelModesAlreadyPresentAreVerifiedNotAdded) {
  TempDatabase db;
  migrate_to(db, 25);
  {
    Connection c = db.connect();
    exec(c, "ALTER TABLE registered_channels ADD COLUMN is_moderated INTEGER NOT NULL DEFAULT 0 "
            "CHECK(is_moderated IN (0, 1));"
            "ALTER TABLE registered_channels ADD COLUMN is_topic_changeable INTEGER NOT NULL "
            "DEFAULT 0 CHECK(is_topic_changeable IN (0, 1));");
  }
  EXPECT_TRUE(open_main_database(db.path()).has_value());
}

TEST(MigrationLevels, HistoryAndVersionRefusals) {
  const struct {
    std::string_view name;
    std::string_view setup;  // run at `level`, or on an empty file when level is 0
    std::int64_t level;
    StoreErrorKind kind;
    std::int64_t reported_level;
  } cases[] = {
      {"newer user_version", "PRAGMA user_version = 72", 0, StoreErrorKind::UnsupportedMigration, 72},
      {"newer history", "INSERT INTO schema_migrations VALUES (73, 0, 'x')", 5,
       StoreErrorKind::UnsupportedMigration, 73},
      {"foreign checksum", "UPDATE schema_migrations SET checksum = 'protocol-locale-v4' WHERE "
                           "version = 3",
       5, StoreErrorKind::InvalidSchema, 0},
      {"rows differ from user_version", "DELETE FROM schema_migrations", 5,
       StoreErrorKind::InvalidSchema, 0},
      {"version without history", "PRAGMA user_version = 4", 0, StoreErrorKind::InvalidSchema, 0},
      {"users table without history", "CREATE TABLE users (id)", 0, StoreErrorKind::Storage, 0},
      {"an account that cannot get its state row",
       "INSERT INTO users VALUES (NULL, 'x', 'x', 1, 'h', 'normal', 0, 1, 0, 0, 'x')", 7,
       StoreErrorKind::InvalidSchema, 0},
  };
  for (const auto& tc : cases) {
    TempDatabase db;
    if (tc.level > 0) migrate_to(db, tc.level);
    std::int64_t tables_before = 0;
    {
      Connection c = db.connect();
      exec(c, tc.setup);
      tables_before = count(c, "SELECT COUNT(*) FROM sqlite_schema");
    }
    auto opened = open_main_database(db.path());
    ASSERT_FALSE(opened.has_value()) << tc.name;
    EXPECT_EQ(opened.error().kind(), tc.kind) << tc.name;
    EXPECT_EQ(opened.error().level(), tc.reported_level) << tc.name;
    Connection c = db.connect();
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_schema"), tables_before) << tc.name;
  }
}

// A current-level database changed by hand after it was created.
TEST(MigrationLevels, HandChangesAreFoundOnEveryOpening) {
  const struct {
    std::string_view name;
    std::string_view change;
    bool accepted;
  } cases[] = {
      {"one more space in a table text",
       "DROP TABLE user_online_rates; CREATE TABLE user_online_rates (user_id BLOB PRIMARY KEY NOT "
       "NULL REFERENCES users(id) ON DELETE CASCADE,  online_rate REAL NOT NULL CHECK(online_rate "
       ">= 0 AND online_rate <= 1), rate_online INTEGER NOT NULL CHECK(rate_online IN (0, 1)), "
       "rate_updated_at INTEGER NOT NULL CHECK(rate_updated_at >= 0))",
       false},
      {"a trigger text in other letter case",
       "DROP TRIGGER link_sync_bans_after_delete; CREATE TRIGGER link_sync_bans_after_delete "
       "AFTER DELETE ON ban_link_sync BEGIN update admin_read_revisions SET revision = revision + "
       "1 WHERE scope = 'bans'; END",
       false},
      {"a reserved-name trigger deleted", "DROP TRIGGER users_announcement_sender_insert", false},
      {"a reserved-name trigger replaced",
       "DROP TRIGGER users_announcement_sender_insert; CREATE TRIGGER "
       "users_announcement_sender_insert BEFORE INSERT ON users BEGIN SELECT 1; END",
       true},
      {"an account without link-sync row",
       "DELETE FROM user_link_sync WHERE user_id = x'0000000000000000000000000000000a'", false},
      {"the link settings row deleted", "DELETE FROM server_link_settings", false},
      {"a negative negativeLimit",
       "UPDATE app_settings SET json_value = json_set(json_value, '$.negativeLimit', -5) WHERE "
       "section = 'points'",
       false},
      {"a positive negativeLimit",
       "UPDATE app_settings SET json_value = json_set(json_value, '$.negativeLimit', 5) WHERE "
       "section = 'points'",
       true},
      {"an empty points document",
       "UPDATE app_settings SET json_value = '{}' WHERE section = 'points'", false},
      {"an index dropped", "DROP INDEX metric_buckets_range", false},
      {"a registered-user trigger deleted", "DROP TRIGGER registered_user_packed_point_accounts_update", false},
      {"the registered-user view changed",
       "DROP VIEW registered_user_packing; CREATE VIEW registered_user_packing AS SELECT 'alice' AS username_key, "
       "x'0a' AS user_id, x'00' AS packed",
       false},
      {"the registered-user table in other letter case",
       "DROP TABLE registered_user_packed; CREATE TABLE registered_user_packed (username_key TEXT PRIMARY KEY "
       "NOT NULL, user_id BLOB NOT NULL, packed blob NOT NULL) WITHOUT ROWID",
       false},
  };
  for (const auto& tc : cases) {
    TempDatabase db;
    migrate_to(db, 7);
    {
      Connection c = db.connect();
      insert_two_accounts(c);
    }
    ASSERT_TRUE(open_main_database(db.path()).has_value()) << tc.name;
    {
      Connection c = db.connect();
      exec(c, "PRAGMA foreign_keys = OFF");
      exec(c, tc.change);
    }
    auto opened = open_main_database(db.path());
    EXPECT_EQ(opened.has_value(), tc.accepted) << tc.name;
    if (!tc.accepted && !opened) {
      EXPECT_EQ(opened.error().kind(), StoreErrorKind::InvalidSchema) << tc.name;
    }
  }
}

class MigrationStepTest : public ::testing::Test {
 protected:
  void apply(std::int64_t version) {
    MigrationRun run{c, std::nullopt};
    auto applied = apply_migration_step(run, version);
    ASSERT_TRUE(applied.has_value()) << applied.error().debug_string();
  }
  std::vector<std::string> columns(SchemaName table) {
    auto names = read_column_names(c, table);
    EXPECT_TRUE(names.has_value());
    return names.value_or(std::vector<std::string>());
  }
  TempDatabase db;
  Connection c;
};

TEST_F(MigrationStepTest, Step64AddsOnlyTheMissingColumnsInOrder) {
  migrate_to(db, 63);
  c = db.connect();
  exec(c, "ALTER TABLE metric_buckets ADD COLUMN online_users REAL;"
          "ALTER TABLE metric_buckets ADD COLUMN searches INTEGER;");
  apply(64);
  const std::vector<std::string> expected{
      "bucket_start_utc", "bucket_width_seconds", "cpu_average", "cpu_maximum", "memory_average",
      "memory_maximum", "sample_count", "online_users", "searches", "committed_files",
      "connected_links", "receive_bytes_per_second", "transmit_bytes_per_second", "transfers",
      "browses", "disk_read_bytes_per_second", "disk_write_bytes_per_second", "disk_free_bytes"};
  EXPECT_EQ(columns("metric_buckets"), expected);
}

TEST_F(MigrationStepTest, Steps59And63ChangeNothingThatIsAlreadyThere) {
  TempDatabase current;
  ASSERT_TRUE(open_main_database(current.path()).has_value());
  c = current.connect();
  const auto before = count(c, "SELECT COUNT(*) FROM pragma_table_info('linked_servers')");
  for (std::int64_t version : {59, 61, 63, 64, 65}) apply(version);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_table_info('linked_servers')"), before);
  EXPECT_TRUE(verify_user_online_rates_v65(c).has_value());
}

TEST_F(MigrationStepTest, Step23KeepsACurrentTableButDropsTheLedger) {
  migrate_to(db, 22);
  c = db.connect();
  exec(c, "CREATE TABLE point_transactions (id); CREATE TABLE point_history_revisions (id);"
          "INSERT INTO users VALUES (x'01', 'A', 'a', 1, 'h', 'normal', 0, 1, 0, 0, 'x');"
          "INSERT INTO point_accounts VALUES (x'01', 42, 'now');");
  apply(23);
  EXPECT_EQ(count(c, "SELECT balance FROM point_accounts"), 42);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'point_%'"), 1);
}

TEST_F(MigrationStepTest, Step29KeepsServersAndTheirTriggers) {
  migrate_to(db, 28);
  c = db.connect();
  exec(c, "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext) VALUES "
          "('hub.example', 8888, 1, x'00')");
  apply(29);
  EXPECT_EQ(count(c, "SELECT redirect_target FROM linked_servers"), 1);
  EXPECT_EQ(count(c, "SELECT redirect_enabled FROM server_link_settings"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = "
                     "'linked_servers'"),
            3);
}

TEST_F(MigrationStepTest, Step30RequiresTheOriginalLinkSyncTable) {
  migrate_to(db, 29);
  c = db.connect();
  exec(c, "PRAGMA foreign_keys = OFF; DROP TABLE user_link_sync;"
          "CREATE TABLE user_link_sync (user_id BLOB PRIMARY KEY)");
  MigrationRun run{c, std::nullopt};
  auto applied = apply_migration_step(run, 30);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind(), StoreErrorKind::InvalidSchema);
}

// Step 66 fills the registered-user rows from the accounts already stored: one row per present
// account, its fields in the stored form, a missing joined row (Bob's online rate) as NULL.
TEST(MigrationLevels, Step66FillsTheRegisteredUserRows) {
  TempDatabase db;
  migrate_to(db, 7);
  {
    Connection c = db.connect();
    insert_two_accounts(c);
    exec(c, "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
            "password_kind, level, enabled, created_at, updated_at, created_by) VALUES "
            "(x'0000000000000000000000000000000c', 'Carol', 'carol', 1, 'h', 'normal', 1, 1, 0, 0, 'x')");
  }
  migrate_to(db, 65);
  {
    Connection c = db.connect();
    exec(c, "UPDATE registration_presence SET present = 0 WHERE user_id = x'0000000000000000000000000000000c';"
            "UPDATE point_accounts SET balance = 7 WHERE user_id = x'0000000000000000000000000000000a';"
            "UPDATE user_link_sync SET last_ipv6 = '::1', last_seen = 1700000000, last_ipv4 = 16777343, "
            "state_bits = 8, downloads = 3, uploads = 4, password_ciphertext = x'0102' "
            "WHERE user_id = x'0000000000000000000000000000000a';"
            "INSERT INTO friend_accounts (account_id) VALUES (x'0000000000000000000000000000000a');"
            "INSERT INTO user_online_rates VALUES (x'0000000000000000000000000000000a', 0.25, 1, 1700000000);");
  }
  migrate_to(db, 66);
  Connection c = db.connect();
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_rows"), 2);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_rows WHERE username_key = 'alice' AND fields = "
                     "'''Alice'',1,1' AND balance = 7 AND link_fields = '''::1'',1700000000,16777343,8,3,4,''raw'',"
                     "X''0102''' "
                     "AND rate_fields = '0.25,1,1700000000'"),
            1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_rows WHERE username_key = 'bob' AND fields = "
                     "'''Bob'',2,0' AND balance = 0 AND link_fields = 'NULL,0,0,0,0,0,''raw'',NULL' AND rate_fields = "
                     "'NULL,NULL,NULL'"),
            1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_rows EXCEPT SELECT * FROM "
                     "registered_user_fields)"),
            0);
}

// Step 67 replaces those rows, their view and their triggers by the packed rows, filled from the
// accounts already stored in the same way.
TEST(MigrationLevels, Step67PacksTheRegisteredUserRows) {
  TempDatabase db;
  migrate_to(db, 7);
  {
    Connection c = db.connect();
    insert_two_accounts(c);
  }
  migrate_to(db, 66);
  {
    Connection c = db.connect();
    exec(c, "UPDATE point_accounts SET balance = -7 WHERE user_id = x'0000000000000000000000000000000a';"
            "UPDATE user_link_sync SET last_ipv6 = '::1', last_seen = 1700000000, password_ciphertext = x'0102' "
            "WHERE user_id = x'0000000000000000000000000000000a';"
            "INSERT INTO friend_accounts (account_id) VALUES (x'0000000000000000000000000000000a');"
            "INSERT INTO user_online_rates VALUES (x'0000000000000000000000000000000a', 0.25, 1, 1700000000);");
  }
  auto opened = open_main_database(db.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  Connection c = db.connect();
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'registered_user_rows%' OR name = "
                     "'registered_user_fields'"),
            0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_packed"), 2);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_packed WHERE username_key = 'alice' AND packed = "
                     "CAST('i-0000000000000000007;1' || '0000000085' || 'b16:' || "
                     "x'0000000000000000000000000000000a' || 't5:Alicei1;r0.25;i1;i1700000000;' || "
                     "'t3:::1i1700000000;i0;i0;i0;i0;t3:rawb2:' || x'0102' AS BLOB)"),
            1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_packed WHERE username_key = 'bob' AND packed = "
                     "CAST('i00000000000000000000;0' || '0000000065' || 'b16:' || "
                     "x'0000000000000000000000000000000b' || 't3:Bobi2;nnn' || 'ni0;i0;i0;i0;i0;t3:rawn' AS BLOB)"),
            1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_packed EXCEPT SELECT * FROM "
                     "registered_user_packing)"),
            0);
}

}  // namespace
}  // namespace korvane::db::schema
