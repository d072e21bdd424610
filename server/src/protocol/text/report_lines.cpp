#include "protocol/text/report_lines.hpp"

#include <fmt/format.h>

#include <utility>

#include "cp932.hpp"

namespace korvane::protocol_text {

namespace {

constexpr std::int64_t kFilterMinimumSecondCounter = 10;

bool passes_filter(const ExtendedReportRow& row) {
  return row.second_counter >= kFilterMinimumSecondCounter && !row.excluded;
}

}  // namespace

std::string format_report_row(const ExtendedReportRow& row) {
  return fmt::format("{} {} {} {} {} {} {}", row.name, row.port, row.first_counter,
                     row.second_counter, row.third_counter, whole_gibibytes(row.byte_total),
                     row.second_text);
}

ExtendedReportLines::ExtendedReportLines(std::span<const ExtendedReportRow> rows, bool filter,
                                         std::ostream& diagnostics)
    : rows_(rows), filter_(filter), diagnostics_(&diagnostics) {}

std::optional<std::string> ExtendedReportLines::next() {
  while (position_ < rows_.size()) {
    const ExtendedReportRow& row = rows_[position_++];
    if (filter_ && !passes_filter(row)) continue;
    auto encoded = encoding::encode_cp932_text(format_report_row(row));
    if (!encoded) {
      *diagnostics_ << kReportRowNotCp932Line << '\n' << std::flush;
      continue;
    }
    return std::move(*encoded);
  }
  return std::nullopt;
}

}  // namespace korvane::protocol_text
