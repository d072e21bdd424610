// Opening the operation log: the directory and file checks, the run without a store, the audit
// writer's storage, fresh prefixes with ids from 1 for every opening, and the one thread that
// writes the file and the store: bursts in order in both, the store's close while the file goes on.

#include "state/observability/operation_log/operation_log_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "log_test_support.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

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

TEST_F(OperationLogStartTest, OneThreadWritesEveryBurstToTheFileAndTheStoreInOrder) {
  // A file queue of 8 lines: the larger bursts may find it full, which skips the file for those
  // lines only; the store takes every line. Each query sees every line recorded before it.
  const auto temp = dir_.path() / "run";
  std::filesystem::create_directories(temp);
  auto opened = open_operation_log(*database_, dir_.path() / "logs", 8, temp);
  ASSERT_TRUE(opened.has_value()) << describe_operation_log_start_error(opened.error());
  const OperationLog& log = (*opened)->log();
  const std::string id_start = "{\"id\":\"" + std::to_string(log->prefix()) + ":";
  std::vector<std::string> stored;
  std::vector<std::string> filed;
  std::uint64_t next = 0;
  auto record = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto event = testing::pending("login.accepted", 0);
      event.actor = "user" + std::to_string(next++);
      auto receipt = append_operation_event(*log, std::move(event), 1740830400, 0, 0);
      ASSERT_TRUE(receipt.has_value());
      stored.push_back(id_start + std::to_string(receipt->sequence) + "\"");
      if (receipt->file_hand_off == FileHandOff::Queued) filed.push_back(stored.back());
    }
  };
  auto starts = [](const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
    if (lines.size() != prefixes.size()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefixes[i] + ",", 0) != 0) return false;
    }
    return true;
  };
  for (const std::size_t burst : {1, 2, 7, 8, 9, 100, 1000}) {
    record(burst);
    auto page = query_operation_store(*log, {}, {0}, 100000);
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(starts(page->events, stored)) << "burst of " << burst;
    EXPECT_EQ(page->latest_sequence, stored.size());
  }

  // The store's close writes what is queued and ends the store alone; the file goes on.
  record(50);
  close_operation_store(*log);
  EXPECT_EQ(query_operation_store(*log, {}, {0}, 10).error(), OperationLogError::StoreUnavailable);
  const std::size_t stored_count = stored.size();
  record(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log->file_health().lines_written.load() < filed.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(starts(testing::lines_of(dir_.path() / "logs" / "operations.jsonl"), filed));
  EXPECT_EQ(log->file_writer_misses(), stored.size() - filed.size());
  // The store's close has closed its connection, which held the file's lock.
  auto connection = db::open_connection(temp / "operations.sqlite", 0x2);
  ASSERT_TRUE(connection.has_value());
  auto rows = db::query_rows(*connection, "SELECT sequence FROM operation_events ORDER BY sequence", {},
                             [](const db::Row& row) { return row.integer(0); });
  ASSERT_TRUE(rows.has_value());
  std::vector<std::int64_t> expected;
  for (std::size_t s = 1; s <= stored_count; ++s) expected.push_back(static_cast<std::int64_t>(s));
  EXPECT_EQ(*rows, expected);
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
