#include "network/extended_report/report_rows.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <utility>

#include "app/serve_support/report_server_rows.hpp"

namespace korvane::extended_report {
namespace {

class SourcesRowProvider final : public ExtendedReportRowProvider {
 public:
  SourcesRowProvider(ExtendedReportPlan plan, ReportRowSources sources)
      : plan_(std::move(plan)), sources_(std::move(sources)) {}

  rt::Awaitable<std::vector<ExtendedReportRow>> build_extended_report() override {
    std::optional<ShareTotals> shares;
    if (sources_.share_totals) shares = co_await sources_.share_totals();
    ExtendedReportRow local = local_report_row(plan_, sources_, shares);
    std::vector<ExtendedReportRow> linked;
    if (sources_.linked_rows) linked = co_await sources_.linked_rows();
    co_return serve_support::build_report_server_rows(std::move(local), std::move(linked));
  }

 private:
  ExtendedReportPlan plan_;
  ReportRowSources sources_;
};

}  // namespace

ExtendedReportRow local_report_row(const ExtendedReportPlan& plan, const ReportRowSources& sources,
                                   const std::optional<ShareTotals>& shares) {
  ExtendedReportRow row;
  row.name = plan.local_name;
  row.port = plan.local_port;
  row.first_counter = sources.users_online ? sources.users_online().value_or(0) : 0;
  const std::uint64_t capacity = sources.session_capacity ? sources.session_capacity() : 0;
  row.second_counter = static_cast<std::int64_t>(
      std::min<std::uint64_t>(capacity, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  if (shares) {
    row.third_counter = shares->files;
    row.byte_total = shares->bytes;
  } else {
    std::cerr << std::string(kLocalShareTotalsLine) + "\n";
  }
  row.second_text = sources.console_nickname ? sources.console_nickname() : std::string();
  row.excluded = false;
  return row;
}

std::shared_ptr<ExtendedReportRowProvider> make_report_row_provider(ExtendedReportPlan plan, ReportRowSources sources) {
  return std::make_shared<SourcesRowProvider>(std::move(plan), std::move(sources));
}

}  // namespace korvane::extended_report
