#include "app/serve_support/report_server_rows.hpp"

#include <iterator>
#include <utility>

namespace korvane::serve_support {

std::vector<protocol_text::ExtendedReportRow> build_report_server_rows(protocol_text::ExtendedReportRow local,
                                                                     std::vector<protocol_text::ExtendedReportRow> linked) {
  std::vector<protocol_text::ExtendedReportRow> rows;
  rows.reserve(linked.size() + 1);
  local.excluded = false;
  rows.push_back(std::move(local));
  rows.insert(rows.end(), std::make_move_iterator(linked.begin()), std::make_move_iterator(linked.end()));
  return rows;
}

}  // namespace korvane::serve_support
