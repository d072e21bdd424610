#pragma once
// The lines of the extended report: each online-user row of the report as one CP932 text line,
// with the report's row filter applied. Pure apart from one diagnostic line per row that CP932
// cannot carry; the extended report builds the rows and the header and calls this.

#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace korvane::protocol_text {

inline constexpr std::string_view kReportRowNotCp932Line =
    "KORVANE_EXTENDED_REPORT_DEGRADED row-not-cp932";

// One row as the report hands it over, values in line order.
struct ExtendedReportRow {
  std::string name;
  std::uint16_t port = 0;
  std::int64_t first_counter = 0;
  std::int64_t second_counter = 0;
  std::int64_t third_counter = 0;
  std::uint64_t byte_total = 0;  // shown in whole gibibytes
  std::string second_text;
  bool excluded = false;
};

// A byte count in whole gibibytes (shifted right by 30 bits), as rows and header show it.
constexpr std::uint64_t whole_gibibytes(std::uint64_t bytes) { return bytes >> 30; }

// The row's seven values separated by single spaces, numbers in plain decimal (UTF-8 text).
std::string format_report_row(const ExtendedReportRow& row);

// Walks the rows and yields their encoded lines in order. With the filter on, rows whose second
// counter is below 10 or that are excluded are skipped. A row that CP932 cannot carry costs one
// diagnostic line and is skipped; the rows after it are still listed.
class ExtendedReportLines {
 public:
  // Diagnostic lines go to `diagnostics` (standard error in the server).
  ExtendedReportLines(std::span<const ExtendedReportRow> rows, bool filter,
                      std::ostream& diagnostics = std::cerr);
  // The next encoded line; none once the rows are exhausted.
  std::optional<std::string> next();

 private:
  std::span<const ExtendedReportRow> rows_;
  std::size_t position_ = 0;
  bool filter_;
  std::ostream* diagnostics_;
};

}  // namespace korvane::protocol_text
