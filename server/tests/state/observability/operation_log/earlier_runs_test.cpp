// The earlier runs read back from the JSON-lines files: paging from the newest earlier line or
// from an earlier run's cursor, across the current file and the dated ones, the current run's
// lines and hidden categories passed over, damaged lines skipped, and reads in chunks.

#include "state/observability/operation_log/earlier_runs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "log_test_support.hpp"

namespace korvane::operation_log {
namespace {

constexpr std::uint8_t kLogin = 0;
constexpr std::uint8_t kSystem = 9;

std::string event_line(std::string_view id, std::string_view category, std::string_view padding = "") {
  return std::string("{\"id\":\"") + std::string(id) + "\",\"timestampUtc\":\"2025-03-01T00:00:00.000Z\",\"level\":" +
         "\"info\",\"category\":\"" + std::string(category) + "\",\"messageKey\":\"k\",\"actor\":\"" +
         std::string(padding) + "\",\"fields\":{},\"requestId\":null}";
}

std::vector<std::string> ids_of(const EarlierRunsPage& page) {
  std::vector<std::string> ids;
  for (const auto& line : page.events) ids.emplace_back(event_line_id(line).value_or("?"));
  return ids;
}

class EarlierRunsTest : public ::testing::Test {
 protected:
  void write(std::string_view name, const std::vector<std::string>& lines, std::string_view tail = "") {
    std::ofstream out(dir_.path() / std::string(name), std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
    out << tail;
  }
  EarlierRunsPage read(std::optional<std::string> before, std::uint64_t limit,
                       std::vector<std::uint8_t> categories = {kLogin, kSystem}) {
    auto page = read_earlier_runs(operation_files_newest_first(dir_.path()),
                                  EarlierRunsQuery{kCurrent, std::move(before), std::move(categories), limit});
    EXPECT_TRUE(page.has_value());
    return page.value_or(EarlierRunsPage{});
  }

  static constexpr std::uint64_t kCurrent = 9;
  testing::ScratchDir dir_;
};

TEST_F(EarlierRunsTest, PagesBackAcrossRunsAndDays) {
  write("operations-2025-02-27.jsonl", {event_line("5:1", "system"), event_line("5:2", "system")});
  write("operations-2025-02-28.jsonl", {event_line("6:1", "system")});
  write("operations.jsonl", {event_line("7:1", "system"), event_line("7:2", "login"), event_line("9:1", "system"),
                             event_line("9:2", "system")});
  struct Case {
    std::optional<std::string> before;
    std::uint64_t limit;
    std::vector<std::string> ids;
    bool has_earlier;
    bool found;
  };
  const std::vector<Case> cases{
      {std::nullopt, 2, {"7:1", "7:2"}, true, true},
      {"7:1", 2, {"5:2", "6:1"}, true, true},
      {"6:1", 5, {"5:1", "5:2"}, false, true},
      {"5:1", 5, {}, false, true},
      {std::nullopt, 0, {}, true, true},
      {"4:4", 5, {}, false, false},
  };
  for (const auto& c : cases) {
    const auto page = read(c.before, c.limit);
    EXPECT_EQ(ids_of(page), c.ids) << c.before.value_or("none") << " " << c.limit;
    EXPECT_EQ(page.has_earlier, c.has_earlier) << c.before.value_or("none") << " " << c.limit;
    EXPECT_EQ(page.found_before, c.found) << c.before.value_or("none");
  }
}

TEST_F(EarlierRunsTest, HiddenCategoriesAndDamagedLinesArePassedOver) {
  // A run that ended mid-line leaves a line that is no JSON object; the next run's line follows.
  write("operations.jsonl",
        {event_line("5:1", "system"), event_line("5:2", "login"), event_line("5:3", "system").substr(0, 40),
         "not an event", event_line("6:1", "system")});
  const auto page = read(std::nullopt, 10, {kSystem});
  EXPECT_EQ(ids_of(page), (std::vector<std::string>{"5:1", "6:1"}));
  EXPECT_FALSE(page.has_earlier);
}

TEST_F(EarlierRunsTest, LinesLongerThanAReadChunkComeBackWhole) {
  const std::string padding(200000, 'x');
  write("operations.jsonl", {event_line("5:1", "system", padding), event_line("5:2", "system")},
        event_line("9:1", "system"));  // the current run's line, still without its line end
  const auto page = read(std::nullopt, 10);
  ASSERT_EQ(ids_of(page), (std::vector<std::string>{"5:1", "5:2"}));
  EXPECT_EQ(page.events[0], event_line("5:1", "system", padding));
}

TEST_F(EarlierRunsTest, NoFilesIsAnEmptyPage) {
  const auto page = read(std::nullopt, 10);
  EXPECT_TRUE(page.events.empty());
  EXPECT_FALSE(page.has_earlier);
}

}  // namespace
}  // namespace korvane::operation_log
