#include "storage/db/store_error.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace korvane::db {
namespace {

TEST(StoreError, MessagesAreTheFixedTexts) {
  const struct {
    StoreError error;
    std::string_view message;
    std::string_view debug;
  } cases[] = {
      {StoreError(StoreErrorKind::InvalidSchema), "database schema is invalid", "InvalidSchema"},
      {StoreError(StoreErrorKind::InvalidWallopPreference), "invalid stored Wallop preference",
       "InvalidWallopPreference"},
      {StoreError(StoreErrorKind::AuthRevisionClockExhausted),
       "administrator authentication revision clock is exhausted", "AuthRevisionClockExhausted"},
      {StoreError::pragma_mismatch("journal_mode", "wal", "delete"),
       "database PRAGMA journal_mode mismatch: expected wal, actual delete",
       R"(PragmaMismatch { setting: "journal_mode", expected: "wal", actual: "delete" })"},
      {StoreError::unsupported_migration(66),
       "database migration version 66 is newer than this binary", "UnsupportedMigration(66)"},
      {StoreError::import_target_not_empty(3), "import target database already has 3 user rows",
       "ImportTargetNotEmpty { users: 3 }"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.error.message(), tc.message);
    EXPECT_EQ(tc.error.debug_string(), tc.debug);
    EXPECT_EQ(describe_store_error(tc.error), tc.message);
    EXPECT_EQ(tc.error.source(), nullptr);
  }
}

TEST(StoreError, StorageHidesTheSqliteTextButKeepsItAsSource) {
  const StoreError error(SqliteError::failure(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed"));
  EXPECT_EQ(error.kind(), StoreErrorKind::Storage);
  EXPECT_EQ(error.message(), "persistent storage failed");
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->extended_code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(describe_store_error(error), "UNIQUE constraint failed (code 2067)");

  const StoreError no_row(SqliteError::of_kind(SqliteErrorKind::QueryReturnedNoRows));
  EXPECT_EQ(describe_store_error(no_row), "Query returned no rows");
}

}  // namespace
}  // namespace korvane::db
