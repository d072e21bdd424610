#include "app/runtime/share_storage_watch/share_storage_watch.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::runtime_bootstrap::share_storage_watch {
namespace {

rt::Awaitable<void> nothing() { co_return; }

class ShareStorageWatchTest : public ::testing::Test {
 protected:
  // Runs the task with the state starting at `initial`; each step sends a state, or drops the
  // sender (none). The task must then have ended on its own.
  std::string watch(ShareStorageState initial, std::vector<std::optional<ShareStorageState>> steps,
                    std::optional<ShareStorageFailureRecorder> record = std::nullopt) {
    std::ostringstream out;
    auto [sender, receiver] = rt::watch::channel<ShareStorageState>(initial);
    auto state = std::make_optional(std::move(sender));
    auto task = rt::spawn(runtime_, run_share_storage_watch(state->subscribe(), std::move(record), out));
    { auto unused = std::move(receiver); }
    settle();
    for (const auto& step : steps) {
      if (step) {
        (void)state->send(*step);
      } else {
        state.reset();
      }
      settle();
    }
    auto joined = rt::block_on(runtime_, rt::timeout(std::chrono::seconds(10), task.join()));
    EXPECT_TRUE(joined.has_value()) << "the watch did not end";
    return out.str();
  }

  // With one io thread, handlers run in the order they were posted: once this returns, the task
  // has handled everything sent before it.
  void settle() { rt::block_on(runtime_, nothing()); }

  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(ShareStorageWatchTest, FailureIdentifiersByStateByte) {
  const std::vector<std::string> expected = {
      "share-storage-sqlite-full",    "share-storage-io",     "share-storage-transaction", "share-storage-commit",
      "share-storage-writer-stopped", "share-storage-schema", "share-storage-integrity",
  };
  for (ShareStorageState state = 0; state < expected.size(); ++state) {
    EXPECT_EQ(share_storage_failure_id(state), expected[state]);
  }
  for (const ShareStorageState state : {7, 8, 128, 254, 255}) EXPECT_EQ(share_storage_failure_id(state), std::nullopt);
  EXPECT_EQ(share_storage_failure_id(kShareStorageNoFailure), std::nullopt);
}

TEST_F(ShareStorageWatchTest, ReportsTheFirstFailureOnly) {
  struct Case {
    const char* label;
    ShareStorageState initial;
    std::vector<std::optional<ShareStorageState>> steps;
    std::string lines;
  };
  const std::vector<Case> cases = {
      // 0 is a failure, not "nothing yet": a state that starts there is reported at once.
      {"failed from the start", 0, {}, "KORVANE_SHARE_STORAGE_FAILED error_id=share-storage-sqlite-full "
                                       "logins=without-shares\n"},
      {"failed later", kShareStorageNoFailure, {7, 1}, "KORVANE_SHARE_STORAGE_FAILED error_id=share-storage-io "
                                                       "logins=without-shares\n"},
      {"two failures", kShareStorageNoFailure, {3, 6}, "KORVANE_SHARE_STORAGE_FAILED error_id=share-storage-commit "
                                                       "logins=without-shares\n"},
      {"stopped without a failure", kShareStorageNoFailure, {9, std::nullopt}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(watch(c.initial, c.steps), c.lines);
  }
}

TEST_F(ShareStorageWatchTest, RecordsTheEventAndReportsARefusedRecord) {
  std::vector<std::string> recorded;
  EXPECT_EQ(watch(4, {}, [&recorded](std::string_view id) {
              recorded.emplace_back(id);
              return true;
            }),
            "KORVANE_SHARE_STORAGE_FAILED error_id=share-storage-writer-stopped logins=without-shares\n");
  EXPECT_EQ(recorded, std::vector<std::string>{"share-storage-writer-stopped"});

  EXPECT_EQ(watch(kShareStorageNoFailure, {5}, [](std::string_view) { return false; }),
            "KORVANE_SHARE_STORAGE_FAILED error_id=share-storage-schema logins=without-shares\n"
            "KORVANE_OPERATION_LOG_DEGRADED event=system.share_storage_failed\n");
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::share_storage_watch
