#pragma once
// The text of the extended report: a header line with the number of listed rows and the totals
// over every row, then the listed rows in byte order, each line ended by CR LF. Pure apart from
// one diagnostic line per row that CP932 cannot carry.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/text/report_lines.hpp"

namespace korvane::extended_report {

// One row per server. The stored field names are the report-line layer's: first_counter is
// the users online, second_counter the slots, third_counter the files, byte_total the bytes
// shared, second_text the operator (the console user's nickname) and excluded the hub flag.
using ExtendedReportRow = protocol_text::ExtendedReportRow;

inline constexpr std::string_view kEncodeFailedLine = "KORVANE_EXTENDED_REPORT_DEGRADED encode";

// Totals over every row, hidden and unlisted rows included. Users, slots and files are added
// as signed 64-bit values and bytes as unsigned ones; each sum stops at the limit of its type
// instead of overflowing, since linked servers supply the values.
struct ReportTotals {
  std::int64_t users = 0;
  std::int64_t slots = 0;
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ReportTotals&, const ReportTotals&) = default;
};
ReportTotals sum_report_rows(std::span<const ExtendedReportRow> rows);

// The report as UTF-8 text. With `hide`, rows with fewer than 10 slots and hub rows are left
// out of the listing; a row without a CP932 form is left out with the line
// "KORVANE_EXTENDED_REPORT_DEGRADED row-not-cp932" on standard error.
std::string render_extended_report(std::span<const ExtendedReportRow> rows, bool hide);

}  // namespace korvane::extended_report
