#pragma once
// The rows of the extended report: this server's row first, then the linked servers' rows as
// their links report them. Pure; the report's row provider calls it.

#include <vector>

#include "protocol/text/report_lines.hpp"

namespace korvane::serve_support {

// `local` with its hub flag (`excluded`) cleared, then `linked` in the given order, unchanged.
std::vector<protocol_text::ExtendedReportRow> build_report_server_rows(protocol_text::ExtendedReportRow local,
                                                                     std::vector<protocol_text::ExtendedReportRow> linked);

}  // namespace korvane::serve_support
