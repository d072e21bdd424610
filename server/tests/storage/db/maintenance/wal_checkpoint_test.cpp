// The writer's commits leave the WAL checkpoints to the handle's own thread: the WAL must stay
// bounded under a writer that never stops, a copy of the files taken at any moment must hold
// every commit, and closing the connections must leave no sidecar behind.

#include "storage/db/main_database.hpp"

#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// The WAL's bound, in frames, past which the writer waits for the checkpoint.
constexpr std::uintmax_t kWalBoundFrames = 4000;
constexpr std::uintmax_t kWalHeaderBytes = 32;
constexpr std::uintmax_t kFrameHeaderBytes = 24;

// The most frames the WAL ever held: when the log starts over its file is written again from the
// start, never cut, so the file's size shows its high-water mark.
std::uintmax_t wal_high_water_frames(const std::filesystem::path& path, std::int64_t page_size) {
  const std::uintmax_t size = std::filesystem::file_size(wal_of(path));
  return size <= kWalHeaderBytes ? 0 : (size - kWalHeaderBytes) / (static_cast<std::uintmax_t>(page_size) + kFrameHeaderBytes);
}

// The ids of this process's threads whose name starts with `prefix`.
std::vector<pid_t> threads_named(std::string_view prefix) {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) found.push_back(std::stoi(task.path().filename().string()));
  }
  return found;
}

// The calling thread on one processor of those it may use, and back on all of them at the end;
// threads it starts meanwhile inherit the one.
class OneProcessor {
 public:
  OneProcessor() {
    EXPECT_EQ(sched_getaffinity(0, sizeof(before_), &before_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  }
  ~OneProcessor() { (void)sched_setaffinity(0, sizeof(before_), &before_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t before_{};
};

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
  // over instead, near its bound of 4,000 pages, and never held more than the bound and the
  // frames of a few commits past it.
  EXPECT_LT(wal_frames(*reopened), kCommits);
  EXPECT_LT(wal_high_water_frames(temp.path(), testing::count(*reopened, "PRAGMA page_size")), kWalBoundFrames + 300);
}

// The checkpoint's thread on the writer's one processor at the lowest priority, as a machine
// whose every processor is busy leaves it: it runs only while the writer waits, and the writer
// must wait for it once the WAL is at its bound, or the WAL grows with every commit.
TEST_F(WalCheckpointTest, TheWalStaysBoundedWhenTheCheckpointThreadGetsAlmostNoProcessorTime) {
  const OneProcessor pinned;
  int written = 0;
  // The checkpoint's thread starts with the first checkpoint, past 1,000 pages.
  std::vector<pid_t> checkpointer;
  while (checkpointer.empty() && written < kCommits) {
    write_rows(*database, 10);
    written += 10;
    checkpointer = threads_named("korvane-checkp");
  }
  ASSERT_EQ(checkpointer.size(), 1u);
  ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(checkpointer.front()), 19), 0);
  write_rows(*database, kCommits - written);

  Connection reader = temp.connect();
  EXPECT_EQ(testing::count(reader, "SELECT COUNT(*) FROM t"), kCommits);
  // The bound and the frames of a few commits past it (three a commit).
  EXPECT_LT(wal_high_water_frames(temp.path(), testing::count(reader, "PRAGMA page_size")), kWalBoundFrames + 300);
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
