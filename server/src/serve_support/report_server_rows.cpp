#include "serve_support/report_server_rows.hpp"

#include <iterator>
#include <utility>

namespace korvane::serve_support {

std::vector<persistence::ExtendedReportRow> build_report_server_rows(persistence::ExtendedReportRow local,
                                                                     std::vector<persistence::ExtendedReportRow> linked) {
  std::vector<persistence::ExtendedReportRow> rows;
  rows.reserve(linked.size() + 1);
  local.excluded = false;
  rows.push_back(std::move(local));
  rows.insert(rows.end(), std::make_move_iterator(linked.begin()), std::make_move_iterator(linked.end()));
  return rows;
}

}  // namespace korvane::serve_support
