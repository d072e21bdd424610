#include "admin/operations/backup_restore/periodic_backup.hpp"

#include <gtest/gtest.h>

#include "backup_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::backup_restore {
namespace {

using testing::BackupFixture;

// Ticks `count` times, then reports that the server is stopping.
TickSource scripted_ticks(int count) {
  auto left = std::make_shared<int>(count);
  return [left]() -> boost::asio::awaitable<bool> { co_return (*left)-- > 0; };
}

class PeriodicBackupTest : public BackupFixture {
 public:
  void run_worker(int ticks) {
    rt::block_on(runtime, run_periodic_backup_worker(context, scripted_ticks(ticks)));
  }
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
};

TEST_F(PeriodicBackupTest, EachTickCheckpointsAndBacksUpUntilTheServerStops) {
  run_worker(2);
  EXPECT_EQ(log->events, (std::vector<std::string>{"system.database_backup outcome=created",
                                                   "system.database_backup outcome=unchanged"}));
}

TEST_F(PeriodicBackupTest, AFailedBackupIsReportedAndTheWorkerGoesOn) {
  testing::write_file(context.backups_dir, "not a folder");
  log->fail_events = true;
  ::testing::internal::CaptureStderr();
  run_worker(2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log->events, (std::vector<std::string>{"system.database_backup outcome=failed",
                                                   "system.database_backup outcome=failed"}));
  EXPECT_NE(err.find("KORVANE_MAIN_BACKUP_DEGRADED error=backup io failed\n"), std::string::npos);
  EXPECT_NE(err.find("KORVANE_OPERATION_LOG_DEGRADED event=system.database_backup\n"),
            std::string::npos);
}

TEST_F(PeriodicBackupTest, IntervalTicksEndWhenTheTaskIsAborted) {
  auto handle = rt::spawn(runtime, run_periodic_backup_worker(context, interval_ticks()));
  handle.abort();
  auto joined = rt::block_on(runtime, handle.join());
  ASSERT_FALSE(joined.has_value());
  EXPECT_TRUE(log->events.empty());
}

}  // namespace
}  // namespace korvane::backup_restore
