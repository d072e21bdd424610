#include "base/diagnostic_log/diagnostic_log_writer.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::dynvale_link {
namespace {

using test_helpers::ScratchDir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the writer over the records until every sender is gone.
void write_records(const std::filesystem::path& directory, std::vector<DiagnosticLogRecord> records) {
  auto [sender, receiver] = make_diagnostic_log_channel();
  std::thread writer(run_diagnostic_log_writer, directory, std::move(receiver));
  for (auto& record : records) EXPECT_TRUE(sender.send(std::move(record)));
  { auto last = std::move(sender); }
  writer.join();
}

class DiagnosticLogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> previous_;
};

TEST_F(DiagnosticLogWriter, EachLineGoesToTheFileOfItsLocalDate) {
  ScratchDir scratch;
  const auto logs = scratch.path() / "logs" / "nested";
  // 2025-03-05 23:59:59 and one second later.
  write_records(logs, {{1741219199, "KORVANE_A x=1"}, {1741219200, "KORVANE_B y=2"}, {1741219201, "KORVANE_C"}});
  EXPECT_EQ(read_file(logs / "diagnostic-2025-03-05.log"), "2025-03-05 23:59:59 KORVANE_A x=1\n");
  EXPECT_EQ(read_file(logs / "diagnostic-2025-03-06.log"), "2025-03-06 00:00:00 KORVANE_B y=2\n2025-03-06 00:00:01 KORVANE_C\n");
}

TEST_F(DiagnosticLogWriter, TimesPastYear9999AreWrittenAsSeconds) {
  EXPECT_EQ(diagnostic_time_text(253402300800), "253402300800");
  EXPECT_EQ(diagnostic_log_file_name("253402300800"), "diagnostic-2534023008.log");
  EXPECT_EQ(diagnostic_time_text(18446744073709551615u), "18446744073709551615");
  ScratchDir scratch;
  write_records(scratch.path(), {{253402300801, "KORVANE_FAR"}});
  EXPECT_EQ(read_file(scratch.path() / "diagnostic-2534023008.log"), "253402300801 KORVANE_FAR\n");
}

TEST_F(DiagnosticLogWriter, LinesThatCannotBeWrittenAreDroppedSilently) {
  ScratchDir scratch;
  const auto blocked = scratch.path() / "logs";
  std::ofstream(blocked) << "a file where the directory should be";
  write_records(blocked, {{1741168800, "KORVANE_LOST"}});
  EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
  // Once the directory can be made, the next line is written.
  std::filesystem::remove(blocked);
  write_records(blocked, {{1741168801, "KORVANE_KEPT"}});
  EXPECT_EQ(read_file(blocked / "diagnostic-2025-03-05.log"), "2025-03-05 10:00:01 KORVANE_KEPT\n");
}

TEST(DiagnosticLogChannel, DrainsBeforeReportingTheEndAndRefusesAfterTheReceiverIsGone) {
  auto [sender, receiver] = make_diagnostic_log_channel();
  auto copy = sender;
  EXPECT_TRUE(sender.send({1, "a"}));
  EXPECT_TRUE(copy.send({2, "b"}));
  { auto gone = std::move(sender); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(receiver.receive()->line, "a");
  EXPECT_EQ(receiver.receive()->line, "b");
  EXPECT_FALSE(receiver.receive().has_value());

  auto [orphan, dropped] = make_diagnostic_log_channel();
  { auto gone = std::move(dropped); }
  EXPECT_FALSE(orphan.send({3, "c"}));
}

TEST(DiagnosticLogChannel, AFullChannelDropsAndCountsWithoutWaiting) {
  // Room for two records of 36 bytes (each counts its text and a fixed share).
  const std::size_t record_bytes = 36 + detail::kDiagnosticRecordOverheadBytes;
  auto [sender, receiver] = make_diagnostic_log_channel(2 * record_bytes);
  const std::string line(36, 'k');
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(sender.send({static_cast<std::uint64_t>(i), line}));
  EXPECT_EQ(receiver.receive()->unix_seconds, 0u);
  EXPECT_EQ(receiver.take_dropped_count(), 3u);
  EXPECT_EQ(receiver.take_dropped_count(), 0u);
  // Taking a record makes room for one more.
  EXPECT_TRUE(sender.send({9, line}));
  EXPECT_TRUE(sender.send({10, line}));
  EXPECT_EQ(receiver.receive()->unix_seconds, 1u);
  EXPECT_EQ(receiver.receive()->unix_seconds, 9u);
  EXPECT_EQ(receiver.take_dropped_count(), 1u);
}

// The queued records come in order while their lines stay under the bound, a first one longer
// than the bound comes alone, and the room they held is given back.
TEST(DiagnosticLogChannel, QueuedRecordsAreTakenTogetherUnderTheirBound) {
  const std::size_t record_bytes = 4 + detail::kDiagnosticRecordOverheadBytes;
  auto [sender, receiver] = make_diagnostic_log_channel(4 * record_bytes);
  for (const char* line : {"aaaa", "bbbb", "cccc", "dddd"}) EXPECT_TRUE(sender.send({0, line}));
  auto first = receiver.receive_queued(9);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].line, "aaaa");
  EXPECT_EQ(first[1].line, "bbbb");
  EXPECT_TRUE(sender.send({0, "eeee"}));
  EXPECT_TRUE(sender.send({0, "ffff"}));
  EXPECT_EQ(receiver.take_dropped_count(), 0u);
  auto single = receiver.receive_queued(2);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].line, "cccc");
  auto rest = receiver.receive_queued(1024);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[2].line, "ffff");
  { auto gone = std::move(sender); }
  EXPECT_TRUE(receiver.receive_queued(1024).empty());
}

TEST_F(DiagnosticLogWriter, TheDroppedCountIsWrittenAfterTheNextLineThatIsWritten) {
  ScratchDir scratch;
  const auto logs = scratch.path() / "logs";
  auto [sender, receiver] = make_diagnostic_log_channel(2 * (10 + detail::kDiagnosticRecordOverheadBytes));
  // The writer has not started: the first two lines wait, the next three find no room.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(sender.send({1741168800, "KORVANE_L" + std::to_string(i)}));
  std::thread writer(run_diagnostic_log_writer, logs, std::move(receiver));
  { auto last = std::move(sender); }
  writer.join();
  EXPECT_EQ(read_file(logs / "diagnostic-2025-03-05.log"),
            "2025-03-05 10:00:00 KORVANE_L0\n"
            "2025-03-05 10:00:00 KORVANE_DIAGNOSTIC_LINES_DROPPED count=3 where=diagnostic-log\n"
            "2025-03-05 10:00:00 KORVANE_L1\n");
}

}  // namespace
}  // namespace korvane::dynvale_link
