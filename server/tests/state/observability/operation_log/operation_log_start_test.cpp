// Opening the operation log: the directory and file checks, the run without a store, the audit
// writer's storage, and fresh prefixes with ids from 1 for every opening.

#include "state/observability/operation_log/operation_log_start.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../../../storage/db/temp_database.hpp"
#include "log_test_support.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::operation_log {
namespace {

class OperationLogStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(*opened);
  }
  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  testing::ScratchDir dir_;
};

TEST_F(OperationLogStartTest, DirectoriesAndFilesThatCannotServeFailTheStart) {
  std::ofstream(dir_.path() / "plain") << "x";
  std::filesystem::create_directories(dir_.path() / "taken" / "operations.jsonl");
  struct Case {
    std::filesystem::path logs;
    OperationLogStartError::Kind kind;
    std::string text_start;
  };
  const std::vector<Case> cases = {
      {dir_.path() / "plain" / "logs", OperationLogStartError::Kind::DirectoryUnavailable,
       "managed operation log directory is unavailable: "},
      {dir_.path() / "taken", OperationLogStartError::Kind::FileUnavailable,
       "managed operation log file is unavailable: "},
  };
  for (const Case& c : cases) {
    auto opened = open_operation_log(*database_, c.logs, 10, std::nullopt);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_EQ(describe_operation_log_start_error(opened.error()).rfind(c.text_start, 0), 0u);
  }
}

TEST_F(OperationLogStartTest, AnAuditWriterWithoutStorageFailsTheStart) {
  auto opened = open_operation_log(db::MainDatabase(dir_.path() / "absent" / "main.sqlite"), dir_.path() / "logs",
                                   10, std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(describe_operation_log_start_error(opened.error()), "audit writer storage failed to initialize");
}

TEST_F(OperationLogStartTest, EachOpeningNumbersFromOneUnderAFreshPrefix) {
  std::vector<std::uint64_t> prefixes;
  for (int run = 0; run < 2; ++run) {
    const auto temp = dir_.path() / ("run" + std::to_string(run));
    std::filesystem::create_directories(temp);
    auto opened = open_operation_log(*database_, dir_.path() / "logs" / "nested", 50000, temp);
    ASSERT_TRUE(opened.has_value()) << describe_operation_log_start_error(opened.error());
    const OperationLog& log = (*opened)->log();
    prefixes.push_back(log->prefix());
    EXPECT_EQ(record_operation_event(*log, LoginAccepted{"alice", "nap", "127.0.0.1"}), kRecorded);
    auto page = query_operation_store(*log, {}, {0}, 1000);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->events.size(), 1u);
    EXPECT_EQ(page->events[0].rfind("{\"id\":\"" + std::to_string(log->prefix()) + ":1\"", 0), 0u);
    close_operation_store(*log);
  }
  EXPECT_NE(prefixes[0], prefixes[1]);
  // Both runs' lines are in the one file, in order.
  EXPECT_EQ(testing::lines_of(dir_.path() / "logs" / "nested" / "operations.jsonl").size(), 2u);
}

TEST_F(OperationLogStartTest, WithoutATemporaryDirectoryTheLogRunsWithoutAStore) {
  auto opened = open_operation_log(*database_, dir_.path() / "logs", 10, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  const OperationLog& log = (*opened)->log();
  EXPECT_EQ(record_operation_event(*log, LoginAccepted{"alice", "nap", "127.0.0.1"}), kRecorded);
  auto page = query_operation_store(*log, {}, {0}, 1000);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), OperationLogError::StoreUnavailable);
}

}  // namespace
}  // namespace korvane::operation_log
