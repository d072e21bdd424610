#pragma once
// GET "/api/v1/statistics?range=24h|7d|30d|90d": the metric history of the range as the metric
// worker reads it, behind the admin authentication. The query must be exactly one of the four
// texts (400 "invalid_statistics_query" otherwise); a failing clock, a stopped worker or a
// failed read answer 503 "statistics_unavailable", and the worker goes on serving.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/router.hpp"
#include "state/observability/metric_store/metric_buckets.hpp"
#include "state/observability/metric_worker/metric_worker.hpp"

namespace korvane::admin_metrics {

inline constexpr std::string_view kStatisticsPath = "/api/v1/statistics";

// The current time in Unix seconds, or none when the clock cannot be read.
using SecondsClock = std::function<std::optional<std::int64_t>()>;
// The system clock.
std::optional<std::int64_t> system_seconds();

struct StatisticsRouteState {
  std::shared_ptr<metrics::MetricWorkerHandle> worker;
  SecondsClock clock = system_seconds;
};

// The range of a raw query (the text after "?", not decoded); none unless it is exactly
// "range=24h", "range=7d", "range=30d" or "range=90d".
std::optional<metrics::StatisticsRange> parse_statistics_query(std::string_view raw_query);

// {"range":"7d","points":[{"bucketStartUtc":...},...]}.
std::string statistics_reply_body(metrics::StatisticsRange range, const std::vector<metrics::MetricPoint>& points);

rt::Awaitable<admin_http::AdminResponse> get_statistics(const StatisticsRouteState& state,
                                                        admin_http::AdminRequest request);

admin_http::Router statistics_route(StatisticsRouteState state);

}  // namespace korvane::admin_metrics
