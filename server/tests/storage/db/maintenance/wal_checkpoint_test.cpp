// The writer's commits leave the WAL checkpoints to the handle's own thread: the WAL must stay
// bounded under a writer that never stops, a copy of the files taken at any moment must hold
// every commit, and closing the connections must leave no sidecar behind.

#include "storage/db/main_database.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "storage/db/maintenance/main_checkpoint.hpp"
#include "storage/db/statement.hpp"
#include "temp_database.hpp"

namespace korvane::db {
namespace {

using testing::TempDatabase;

// Each commit adds a row of about one page, so every commit adds at least one WAL frame.
constexpr int kCommits = 12000;
constexpr std::string_view kInsertRow = "INSERT INTO t (pad) VALUES (randomblob(3000))";

void write_rows(const MainDatabase& database, int rows) {
  for (int n = 0; n < rows; ++n) {
    auto lease = database.writer();
    ASSERT_TRUE(lease.has_value());
    testing::exec(*lease, kInsertRow);
  }
}

std::filesystem::path wal_of(const std::filesystem::path& path) { return path.string() + "-wal"; }

// The frames that the WAL holds: a checkpoint on a connection of its own answers how many it found.
int wal_frames(Connection& connection) {
  int frames = -1;
  int copied = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(connection.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied),
            SQLITE_OK);
  return frames;
}

class WalCheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection setup = temp.connect();
    testing::exec(setup, "CREATE TABLE t (id INTEGER PRIMARY KEY, pad BLOB)");
  }
  TempDatabase temp;
  std::optional<MainDatabase> database{std::in_place, temp.path()};
};

TEST_F(WalCheckpointTest, TheWalStaysBoundedUnderAWriterThatNeverStopsAndACopyHoldsEveryCommit) {
  write_rows(*database, kCommits);

  // A copy of the two files with the handle still open, as a crash would leave them.
  const std::filesystem::path copy = temp.dir() / "copy.sqlite";
  std::filesystem::copy_file(temp.path(), copy);
  std::filesystem::copy_file(wal_of(temp.path()), wal_of(copy));
  auto reopened = configure_connection(copy);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug_string();
  EXPECT_EQ(testing::count(*reopened, "SELECT COUNT(*) FROM t"), kCommits);
  // Without checkpoints the WAL would hold a frame per commit at least (three here); it starts
  // over instead, near its bound of 4,000 pages.
  EXPECT_LT(wal_frames(*reopened), kCommits);
}

// The TRUNCATE checkpoint of a backup or an exit, right after a burst, waits for the running
// checkpoint instead of finding the file's checkpoint lock taken.
TEST_F(WalCheckpointTest, ATruncateCheckpointAfterABurstIsNeverBusy) {
  // Each burst passes the threshold near its end (the TRUNCATE empties the WAL before the next),
  // so that a checkpoint is running when the burst ends.
  for (int round = 0; round < 20; ++round) {
    write_rows(*database, 360);
    auto checkpoint = run_main_wal_checkpoint(*database);
    ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().debug_string();
    EXPECT_FALSE(checkpoint->busy) << "round " << round;
    EXPECT_EQ(checkpoint->log_frames, checkpoint->checkpointed_frames);
  }
}

TEST_F(WalCheckpointTest, ClosingTheConnectionsLeavesNoSidecarAndLosesNoCommit) {
  write_rows(*database, 3000);
  database->close_idle_connections();
  EXPECT_FALSE(std::filesystem::exists(wal_of(temp.path())));
  database.reset();
  Connection reopened = temp.connect();
  EXPECT_EQ(testing::count(reopened, "SELECT COUNT(*) FROM t"), 3000);
}

}  // namespace
}  // namespace korvane::db
