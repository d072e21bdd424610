#pragma once
// GET /api/v1/realtime/metrics (server-sent events: the current status at once, then each
// published one, a slow reader getting only the newest; a "heartbeat" comment every 15 s; the
// stream ends with the service) and GET /api/v1/dashboard/history (the KPI history and the
// activity minutes). Both answer a bare 401 without an administrator; the authentication layer
// keeps the stream under the administrator's lease.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/console/realtime/realtime_service.hpp"

namespace korvane::admin_realtime {

inline constexpr std::string_view kRealtimeMetricsPath = "/api/v1/realtime/metrics";
inline constexpr std::string_view kDashboardHistoryPath = "/api/v1/dashboard/history";

// The wire form of one status: event "metrics", id "<epoch>:<sequence>", retry 2000.
std::string metrics_event(const std::string& epoch, const PublishedStatus& status);

admin_http::Router realtime_routes(std::shared_ptr<RealtimeService> service,
                                   std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(15));

}  // namespace korvane::admin_realtime
