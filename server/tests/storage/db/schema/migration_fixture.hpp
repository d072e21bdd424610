#pragma once
// Databases stopped at an older schema level, with accounts in them, for the migration tests.

#include <gtest/gtest.h>

#include "../temp_database.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/migration_runner.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::db::schema::testing {

// Brings the file to `level` exactly as an older program would have left it.
inline void migrate_to(const db::testing::TempDatabase& db, std::int64_t level) {
  Connection c = db.connect();
  auto done = run_migrations_up_to(c, level);
  ASSERT_TRUE(done.has_value()) << "level " << level << ": " << done.error().debug_string();
}

// Two accounts, "Alice" and "Bob"; the users table exists from level 1.
inline void insert_two_accounts(Connection& c) {
  db::testing::exec(
      c,
      "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
      "password_kind, level, enabled, created_at, updated_at, created_by) VALUES "
      "(x'0000000000000000000000000000000a', 'Alice', 'alice', 1, 'h', 'normal', 1, 1, 100, 100, "
      "'admin'), "
      "(x'0000000000000000000000000000000b', 'Bob', 'bob', 1, 'h', 'normal', 2, 1, 200, 200, "
      "'console')");
}

// A database brought to level 7 with the two accounts, then opened (migrated to the current
// level), and a connection to it.
class TwoAccountsDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    migrate_to(db, 7);
    {
      Connection setup = db.connect();
      insert_two_accounts(setup);
    }
    ASSERT_TRUE(open_main_database(db.path()).has_value());
    c = db.connect();
  }
  db::testing::TempDatabase db;
  Connection c;
};

}  // namespace korvane::db::schema::testing
