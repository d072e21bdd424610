#include "admin/console/realtime/realtime_routes.hpp"

#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/server_sent_events.hpp"
#include "base/os_datetime/local_time.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::admin_realtime {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

// One open stream: its subscription, the status current when it was made (the first event,
// whatever is published before the body is read), its heartbeat.
struct MetricsStream {
  MetricsStream(const RealtimeService& service, std::chrono::steady_clock::duration heartbeat)
      : epoch(service.epoch()),
        subscription(service.subscribe()),
        first(subscription.current()),
        ticks(heartbeat, rt::MissedTick::Delay) {}

  std::string epoch;
  RealtimeSubscription subscription;
  StatusCell first;
  rt::Interval ticks;
  bool started = false;
};

rt::Awaitable<std::optional<std::string>> next_metrics_piece(std::shared_ptr<MetricsStream> stream) {
  if (!stream->started) {
    stream->started = true;
    (void)co_await stream->ticks.tick();  // the first tick is at once; the next one a period later
    if (stream->first) co_return metrics_event(stream->epoch, *std::exchange(stream->first, nullptr));
  }
  auto woke = co_await rt::select_biased(stream->subscription.receiver().changed_branch(), stream->ticks.tick_branch());
  if (woke.index() == 1) co_return admin_http::write_sse_comment("heartbeat");
  if (!std::get<0>(woke)) co_return std::nullopt;  // the service stopped
  const StatusCell current = stream->subscription.current();
  if (!current) co_return admin_http::write_sse_comment("heartbeat");
  co_return metrics_event(stream->epoch, *current);
}

}  // namespace

std::string metrics_event(const std::string& epoch, const PublishedStatus& status) {
  const std::string id = epoch + ":" + std::to_string(status.sequence);
  return admin_http::write_sse_event({"metrics", id, 2000u, status.json});
}

admin_http::Router realtime_routes(std::shared_ptr<RealtimeService> service,
                                   std::chrono::steady_clock::duration heartbeat) {
  admin_http::Router router;
  router.route(kRealtimeMetricsPath, "GET", [service, heartbeat](AdminRequest request) {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    auto stream = std::make_shared<MetricsStream>(*service, heartbeat);
    return admin_http::respond(admin_http::event_stream_response([stream] { return next_metrics_piece(stream); }));
  });
  router.route(kDashboardHistoryPath, "GET", [service](AdminRequest request) {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    AdminResponse reply = AdminResponse::json(200, service->history_body(os_datetime::unix_time_now_seconds()));
    return admin_http::respond(std::move(reply));
  });
  return router;
}

}  // namespace korvane::admin_realtime
