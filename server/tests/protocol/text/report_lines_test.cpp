#include "protocol/text/report_lines.hpp"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::protocol_text {
namespace {

struct Collected {
  std::vector<std::string> lines;
  std::vector<std::string> diagnostics;
};

Collected collect(const std::vector<ExtendedReportRow>& rows, bool filter) {
  Collected out;
  std::ostringstream diagnostics;
  ExtendedReportLines lines(rows, filter, diagnostics);
  while (auto line = lines.next()) out.lines.push_back(std::move(*line));
  EXPECT_FALSE(lines.next().has_value());  // stays exhausted
  std::istringstream in(diagnostics.str());
  for (std::string line; std::getline(in, line);) out.diagnostics.push_back(line);
  return out;
}

ExtendedReportRow row(std::string name, std::int64_t second, std::uint64_t bytes = 0,
                      bool excluded = false) {
  return ExtendedReportRow{std::move(name), 6699, -3, second, 7, bytes, "client 1.0", excluded};
}

TEST(ExtendedReportLines, FormatsSevenValuesWithWholeGibibytes) {
  struct Case {
    std::uint64_t bytes;
    const char* line;
  };
  const Case cases[] = {
      {(std::uint64_t{1} << 30) - 1, "alice 6699 -3 12 7 0 client 1.0"},
      {std::uint64_t{1} << 31, "alice 6699 -3 12 7 2 client 1.0"},
      {UINT64_MAX, "alice 6699 -3 12 7 17179869183 client 1.0"},
  };
  for (const Case& c : cases) {
    auto out = collect({row("alice", 12, c.bytes)}, false);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], c.line);
  }
}

TEST(ExtendedReportLines, FilterSkipsLowCountsAndExcludedRows) {
  const std::vector<ExtendedReportRow> rows = {row("nine", 9), row("ten", 10),
                                               row("hidden", 50, 0, true)};
  auto filtered = collect(rows, true);
  ASSERT_EQ(filtered.lines.size(), 1u);
  EXPECT_EQ(filtered.lines[0].substr(0, 4), "ten ");
  EXPECT_EQ(collect(rows, false).lines.size(), 3u);
}

TEST(ExtendedReportLines, RowOutsideCp932IsSkippedWithOneLine) {
  auto out = collect({row("\xF0\x9F\x98\x80", 12), row("\xE5\xA4\xAA\xE9\x83\x8E", 12)}, false);
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0], kReportRowNotCp932Line);
  ASSERT_EQ(out.lines.size(), 1u);
  // 太郎 in CP932.
  EXPECT_EQ(out.lines[0].substr(0, 4), "\x91\xBE\x98\x59");
}

}  // namespace
}  // namespace korvane::protocol_text
