#include "admin/console/metrics_route/statistics_route.hpp"

#include <chrono>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/operations/request_documents/metric_bucket_row.hpp"

namespace korvane::admin_metrics {
namespace {

using admin_http::AdminResponse;
using metrics::StatisticsRange;

constexpr std::string_view kInvalidQuery = "invalid_statistics_query";
constexpr std::string_view kUnavailable = "statistics_unavailable";

}  // namespace

std::optional<std::int64_t> system_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

std::optional<StatisticsRange> parse_statistics_query(std::string_view raw_query) {
  for (const auto range : {StatisticsRange::Day, StatisticsRange::Week, StatisticsRange::Month,
                           StatisticsRange::Quarter}) {
    if (raw_query.starts_with("range=") && raw_query.substr(6) == metrics::range_text(range)) return range;
  }
  return std::nullopt;
}

std::string statistics_reply_body(StatisticsRange range, const std::vector<metrics::MetricPoint>& points) {
  std::string body = "{\"range\":\"";
  body.append(metrics::range_text(range));
  body.append("\",\"points\":[");
  bool first = true;
  for (const auto& point : points) {
    const admin::MetricBucketRow row{point.bucket_start,   point.width,          point.cpu_average,
                                     point.cpu_maximum,    point.memory_average, point.memory_maximum,
                                     point.sample_count};
    auto written = admin::serialize_metric_bucket_row(row);
    if (!written) continue;  // the writer refuses nothing these fields can hold
    if (!first) body.push_back(',');
    first = false;
    body.append(*written);
  }
  body.append("]}");
  return body;
}

rt::Awaitable<AdminResponse> get_statistics(const StatisticsRouteState& state, admin_http::AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  const std::string_view target = request.target;
  const auto mark = target.find('?');
  const auto range = mark == std::string_view::npos ? std::nullopt : parse_statistics_query(target.substr(mark + 1));
  if (!range) co_return admin_http::error_response(400, kInvalidQuery);
  const auto now = state.clock ? state.clock() : std::nullopt;
  if (!now || !state.worker) co_return admin_http::error_response(503, kUnavailable);
  auto points = co_await state.worker->series(*now, state.worker->metric_retention_days(), *range);
  if (!points) co_return admin_http::error_response(503, kUnavailable);
  co_return AdminResponse::json(200, statistics_reply_body(*range, *points));
}

admin_http::Router statistics_route(StatisticsRouteState state) {
  admin_http::Router router;
  router.route(kStatisticsPath, "GET",
               [state](admin_http::AdminRequest request) { return get_statistics(state, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_metrics
