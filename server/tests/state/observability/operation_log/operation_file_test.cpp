// The JSON-lines file: one line per event, rotation at the UTC day, an existing archive of the
// same day kept with both days' lines, the day of a file found from its modification time,
// failures that count without stopping the writer, and the lines waiting in the queue written
// together.

#include "state/observability/operation_log/operation_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "log_test_support.hpp"
#include "rt/runtime/thread_name.hpp"

namespace korvane::operation_log {
namespace {

using testing::line_at;
using testing::lines_of;

constexpr std::int64_t k20250301 = 1740787200;  // 2025-03-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

class OperationFileTest : public ::testing::Test {
 protected:
  // Starts a writer, feeds it the lines and waits until it has ended.
  void run_writer(std::vector<OperationLogLine> lines) {
    auto [sender, receiver] = rt::mpsc::bounded<OperationLogLine>(64);
    auto thread = start_operation_file_writer(std::move(receiver), dir_.path(), health_);
    ASSERT_TRUE(thread.has_value());
    for (auto& line : lines) ASSERT_TRUE(sender.try_send(std::move(line)).has_value());
    { auto closed = std::move(sender); }
    thread->join();
  }
  std::filesystem::path current() const { return dir_.path() / "operations.jsonl"; }
  std::filesystem::path archive(std::string_view day) const { return archive_path(dir_.path(), day); }
  void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  testing::ScratchDir dir_;
  std::shared_ptr<FileWriterHealth> health_ = std::make_shared<FileWriterHealth>();
};

TEST_F(OperationFileTest, ADayChangeAtUtcMidnightStartsANewFile) {
  run_writer({line_at(k20250301 + kDay - 1, "a", 999000000), line_at(k20250301 + kDay, "b")});
  EXPECT_EQ(lines_of(archive("2025-03-01")), std::vector<std::string>{"a"});
  EXPECT_EQ(lines_of(current()), std::vector<std::string>{"b"});
  EXPECT_EQ(health_->lines_written.load(), 2u);
  EXPECT_FALSE(health_->degraded.load());
}

TEST_F(OperationFileTest, RotationOntoAnExistingArchiveKeepsBothDaysLines) {
  // The clock went back across midnight: 2025-03-02's archive already holds a line.
  write_file(archive("2025-03-02"), "earlier\n");
  run_writer({line_at(k20250301 + kDay + 5, "second-day"), line_at(k20250301 + 2 * kDay, "third-day")});
  EXPECT_EQ(lines_of(archive("2025-03-02")), (std::vector<std::string>{"earlier", "second-day"}));
  EXPECT_EQ(lines_of(current()), std::vector<std::string>{"third-day"});
  EXPECT_FALSE(health_->degraded.load());
}

TEST_F(OperationFileTest, TheDayOfAnExistingFileComesFromItsModificationTime) {
  struct Case {
    std::int64_t modified;
    std::vector<std::string> archived;  // of 2025-03-01
    std::vector<std::string> current;
  };
  const std::vector<Case> cases = {
      {k20250301 + 100, {"old"}, {"new"}},            // an earlier day: renamed before the first line
      {k20250301 + kDay + 100, {}, {"old", "new"}},  // the same day: appended to
  };
  for (const Case& c : cases) {
    std::filesystem::remove(current());
    std::filesystem::remove(archive("2025-03-01"));
    write_file(current(), "old\n");
    set_mtime(current(), c.modified);
    run_writer({line_at(k20250301 + kDay + 200, "new")});
    EXPECT_EQ(lines_of(archive("2025-03-01")), c.archived);
    EXPECT_EQ(lines_of(current()), c.current);
  }
}

TEST_F(OperationFileTest, ALineWithoutADayRotatesAndTheNextDatedLineStaysInTheNewFile) {
  run_writer({line_at(k20250301, "a"), line_at(-5, "before-epoch"), line_at(k20250301 + kDay, "c")});
  EXPECT_EQ(lines_of(archive("2025-03-01")), std::vector<std::string>{"a"});
  EXPECT_EQ(lines_of(current()), (std::vector<std::string>{"before-epoch", "c"}));
}

TEST_F(OperationFileTest, AFailedRotationIsCountedAndTheLinesGoOnToTheOldFile) {
  // The day's archive name is taken by a directory: neither the rename nor the append can use it.
  std::filesystem::create_directory(archive("2025-03-01"));
  run_writer({line_at(k20250301, "a"), line_at(k20250301 + kDay, "b")});
  EXPECT_EQ(lines_of(current()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(health_->degraded.load());
  EXPECT_EQ(health_->write_failures.load(), 1u);
  EXPECT_EQ(health_->lines_written.load(), 2u);
}

TEST_F(OperationFileTest, LinesWaitingInTheQueueAreWrittenTogetherAndInOrder) {
  // More waiting bytes than one write takes: several writes, every line once, in order.
  auto [sender, receiver] = rt::mpsc::bounded<OperationLogLine>(4096);
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back("line " + std::to_string(i) + std::string(60, 'x'));
    ASSERT_TRUE(sender.try_send(line_at(k20250301 + 5, expected.back())).has_value());
  }
  auto thread = start_operation_file_writer(std::move(receiver), dir_.path(), health_);
  ASSERT_TRUE(thread.has_value());
  { auto closed = std::move(sender); }
  thread->join();
  EXPECT_EQ(lines_of(current()), expected);
  EXPECT_EQ(health_->lines_written.load(), 3000u);
  EXPECT_FALSE(health_->degraded.load());
}

TEST_F(OperationFileTest, AFileThatCannotBeOpenedFailsTheStart) {
  std::filesystem::create_directory(current());  // the name is taken by a directory
  auto [sender, receiver] = rt::mpsc::bounded<OperationLogLine>(8);
  auto thread = start_operation_file_writer(std::move(receiver), dir_.path(), health_);
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().kind, FileWriterStartError::Kind::FileUnavailable);
}

TEST(OperationFileDay, DaysAreUtcAndAbsentOutsideTheirRange) {
  EXPECT_EQ(utc_day_of(k20250301 - 1, 999999999), "2025-02-28");
  EXPECT_EQ(utc_day_of(k20250301, 0), "2025-03-01");
  EXPECT_EQ(utc_day_of(-1, 0), std::nullopt);
  EXPECT_EQ(utc_day_of(253402300800, 0), std::nullopt);
  EXPECT_EQ(archive_path("/d", "2025-03-01").filename().string().size(), 27u);
}

}  // namespace
}  // namespace korvane::operation_log
