#pragma once
// Where the extended report gets its rows: a provider whose one operation returns the current
// rows, this server's row first. The server's provider assembles them from the live sources of
// the service (sessions, session capacity, share totals, the console user, the links).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/extended_report/report_plan.hpp"
#include "network/extended_report/report_text.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::extended_report {

inline constexpr std::string_view kLocalShareTotalsLine = "KORVANE_EXTENDED_REPORT_DEGRADED local-share-totals";

class ExtendedReportRowProvider {
 public:
  virtual ~ExtendedReportRowProvider() = default;
  // The rows of this server and of every linked server, this server's first.
  virtual rt::Awaitable<std::vector<ExtendedReportRow>> build_extended_report() = 0;
};

struct ShareTotals {
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
};

// The live values that make up this server's row and the linked servers' rows.
struct ReportRowSources {
  // Distinct user names online; none when the session registry cannot be read.
  std::function<std::optional<std::int64_t>()> users_online;
  std::function<std::uint64_t()> session_capacity;
  // This server's shared files and bytes, read on the blocking pool; none when they cannot be
  // read.
  std::function<rt::Awaitable<std::optional<ShareTotals>>()> share_totals;
  // The console user's current nickname; empty when unset.
  std::function<std::string()> console_nickname;
  // One row per linked server with the values its link reports.
  std::function<rt::Awaitable<std::vector<ExtendedReportRow>>()> linked_rows;
};

// This server's row from the sources and the share totals read from them: users (0 when
// unreadable), slots (the session capacity, capped at the largest signed 64-bit value), files
// and bytes (0 and the local-share-totals line on standard error when unread), the operator, not
// a hub.
ExtendedReportRow local_report_row(const ExtendedReportPlan& plan, const ReportRowSources& sources,
                                   const std::optional<ShareTotals>& shares);

// The server's provider: the local row from the sources, then the linked rows.
std::shared_ptr<ExtendedReportRowProvider> make_report_row_provider(ExtendedReportPlan plan, ReportRowSources sources);

}  // namespace korvane::extended_report
