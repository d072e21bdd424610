#include "storage/db/schema/schema_version.hpp"

#include <gtest/gtest.h>

#include "storage/db/schema/open_main_database.hpp"
#include "migration_fixture.hpp"

namespace korvane::db::schema {
namespace {

using db::testing::exec;
using db::testing::TempDatabase;
using testing::migrate_to;

TEST(SchemaVersion, CurrentDatabasePassesEveryCheck) {
  TempDatabase db;
  auto opened = open_main_database(db.path());
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(check_schema_version(*opened).has_value());
  EXPECT_TRUE(probe_user_state_table(*opened).has_value());
  EXPECT_TRUE(verify_database_file_migrations(db.path()).has_value());
}

TEST(SchemaVersion, OlderConsistentHistoryIsAcceptedOnlyByTheHistoryCheck) {
  TempDatabase db;
  migrate_to(db, 40);
  const MainDatabase database(db.path());
  auto version = check_schema_version(database);
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().kind(), StoreErrorKind::InvalidSchema);
  EXPECT_TRUE(verify_database_file_migrations(db.path()).has_value());
}

TEST(SchemaVersion, Refusals) {
  const struct {
    std::string_view name;
    std::string_view change;  // on a current database; empty means an empty file
    bool version_fails;
    bool history_fails;
  } cases[] = {
      {"empty history", "DELETE FROM schema_migrations", true, true},
      {"empty file", "", true, true},
      {"one row too many",
       "PRAGMA user_version = 40; DELETE FROM schema_migrations WHERE version > 41", true, true},
  };
  for (const auto& tc : cases) {
    TempDatabase db;
    if (!tc.change.empty()) {
      ASSERT_TRUE(open_main_database(db.path()).has_value());
      Connection c = db.connect();
      exec(c, tc.change);
    } else {
      Connection c = db.connect();
    }
    EXPECT_EQ(!check_schema_version(MainDatabase(db.path())).has_value(), tc.version_fails)
        << tc.name;
    auto history = verify_database_file_migrations(db.path());
    EXPECT_EQ(!history.has_value(), tc.history_fails) << tc.name;
    if (!history) {
      EXPECT_EQ(history.error().kind(), StoreErrorKind::InvalidSchema) << tc.name;
    }
  }
}

TEST(SchemaVersion, AMissingFileIsStorageAndIsNotCreated) {
  TempDatabase db;
  auto history = verify_database_file_migrations(db.path());
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().kind(), StoreErrorKind::Storage);
  EXPECT_FALSE(std::filesystem::exists(db.path()));
}

TEST(SchemaVersion, ProbeOfAMissingUserStateIsStorage) {
  TempDatabase db;
  migrate_to(db, 7);
  auto probed = probe_user_state_table(MainDatabase(db.path()));
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error().kind(), StoreErrorKind::Storage);
}

}  // namespace
}  // namespace korvane::db::schema
