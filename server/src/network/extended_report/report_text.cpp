#include "network/extended_report/report_text.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "cp932.hpp"

namespace korvane::extended_report {
namespace {

constexpr std::int64_t kMinimumListedSlots = 10;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return std::numeric_limits<std::uint64_t>::max();
}

bool is_listed(const ExtendedReportRow& row, bool hide) {
  return !hide || (row.second_counter >= kMinimumListedSlots && !row.excluded);
}

}  // namespace

ReportTotals sum_report_rows(std::span<const ExtendedReportRow> rows) {
  ReportTotals totals;
  for (const ExtendedReportRow& row : rows) {
    totals.users = saturating_add(totals.users, row.first_counter);
    totals.slots = saturating_add(totals.slots, row.second_counter);
    totals.files = saturating_add(totals.files, row.third_counter);
    totals.bytes = saturating_add(totals.bytes, row.byte_total);
  }
  return totals;
}

std::string render_extended_report(std::span<const ExtendedReportRow> rows, bool hide) {
  std::vector<std::string> listed;
  for (const ExtendedReportRow& row : rows) {
    if (!is_listed(row, hide)) continue;
    std::string text = protocol_text::format_report_row(row);
    if (!encoding::encode_cp932_text(text)) {
      std::cerr << std::string(protocol_text::kReportRowNotCp932Line) + "\n";
      continue;
    }
    listed.push_back(std::move(text));
  }
  // std::string compares as unsigned bytes, so this is the order of the UTF-8 bytes.
  std::sort(listed.begin(), listed.end());
  const ReportTotals totals = sum_report_rows(rows);
  std::string report = fmt::format("{} {} {} {} {}\r\n", listed.size(), totals.users, totals.slots, totals.files,
                                   protocol_text::whole_gibibytes(totals.bytes));
  for (const std::string& line : listed) {
    report += line;
    report += "\r\n";
  }
  return report;
}

}  // namespace korvane::extended_report
