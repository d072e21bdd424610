#include "storage/db/main_database.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "storage/db/maintenance/main_checkpoint.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "temp_database.hpp"

namespace korvane::db {
namespace {

using testing::TempDatabase;

TEST(MainDatabase, ConfiguredConnectionHasTheSettings) {
  TempDatabase db;
  Connection c = db.connect();
  EXPECT_EQ(testing::count(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(testing::count(c, "PRAGMA synchronous"), 1);
  auto journal = query_single_row(c, "PRAGMA journal_mode", {}, read_text_column);
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(*journal, "wal");
}

TEST(MainDatabase, AnInMemoryDatabaseCannotUseWal) {
  auto connection = configure_connection(MainDatabase(":memory:"));
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message(),
            "database PRAGMA journal_mode mismatch: expected wal, actual memory");
}

TEST(MainDatabase, AMissingDirectoryIsStorage) {
  TempDatabase db;
  auto opened = db::schema::open_main_database(db.dir() / "missing" / "main.sqlite");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), StoreErrorKind::Storage);
  EXPECT_FALSE(std::filesystem::exists(db.dir() / "missing"));
}

TEST(AuthRevisionClock, GuardsTakeOddRevisionsAndReleaseToEven) {
  MainDatabase database("unused.sqlite");
  {
    auto guard = begin_auth_revision(database);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(guard->revision(), 1u);
  }
  EXPECT_EQ(database.clock().value(), 2u);
  auto next = begin_auth_revision(database);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->revision(), 3u);
}

TEST(AuthRevisionClock, CopiesShareOneClock) {
  MainDatabase database("unused.sqlite");
  const MainDatabase copy = database;
  { auto guard = begin_auth_revision(copy); }
  EXPECT_EQ(database.clock().value(), 2u);
}

TEST(AuthRevisionClock, ExhaustedOrOddClockRefuses) {
  for (const std::uint64_t start : {std::numeric_limits<std::uint64_t>::max() - 1, std::uint64_t{5}}) {
    MainDatabase database("unused.sqlite", start);
    auto guard = begin_auth_revision(database);
    ASSERT_FALSE(guard.has_value()) << start;
    EXPECT_EQ(guard.error().kind(), StoreErrorKind::AuthRevisionClockExhausted);
    EXPECT_EQ(database.clock().value(), start);
  }
}

TEST(MainCheckpoint, FoldsTheLogAndEmptiesIt) {
  TempDatabase db;
  auto opened = db::schema::open_main_database(db.path());
  ASSERT_TRUE(opened.has_value());
  // An idle connection keeps the log from being removed at close.
  Connection idle = db.connect();
  testing::exec(idle, "INSERT INTO client_software_stats VALUES ('x', 'X', 1)");
  auto result = run_main_wal_checkpoint(*opened);
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_FALSE(result->busy);
  EXPECT_EQ(result->log_frames, result->checkpointed_frames);
  EXPECT_EQ(std::filesystem::file_size(db.dir() / "main.sqlite-wal"), 0u);
}

TEST(MainCheckpoint, DegradedLines) {
  EXPECT_EQ(describe_checkpoint_outcome("exit", WalCheckpointResult{false, 4, 4}), "");
  EXPECT_EQ(describe_checkpoint_outcome("exit", WalCheckpointResult{true, 7, 3}),
            "KORVANE_MAIN_CHECKPOINT_DEGRADED stage=exit busy=1 log=7 checkpointed=3");
  const std::expected<WalCheckpointResult, StoreError> failed =
      std::unexpected(StoreError(SqliteError::failure(14, "unable to open database file")));
  EXPECT_EQ(describe_checkpoint_outcome("restart", failed),
            "KORVANE_MAIN_CHECKPOINT_DEGRADED stage=restart error=unable to open database file "
            "(code 14)");
}

TEST(MainCheckpoint, AnUnopenableDatabaseIsReportedNotFatal) {
  TempDatabase db;
  const MainDatabase database(db.dir() / "gone" / "main.sqlite");
  auto result = run_main_wal_checkpoint(database);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StoreErrorKind::Storage);
  ::testing::internal::CaptureStderr();
  checkpoint_main_database(database, "exit");  // writes the line and returns
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(written.starts_with("KORVANE_MAIN_CHECKPOINT_DEGRADED stage=exit error="))
      << written;
  EXPECT_TRUE(written.ends_with("\n")) << written;
}

}  // namespace
}  // namespace korvane::db
