#pragma once
// The pump of one event WebSocket: it reads the client's subscription requests, keeps at most
// one subscription per stream, sends each stream's messages as they come, Pings every 15 s and
// drops a client silent for 45 s, checks the administrator's lease before every message, and
// closes with 1001 when the administration server stops. One task per socket, the only writer
// of it; a reader part of the same task feeds it the client's frames one at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "admin/console/console_bridge/console_session.hpp"
#include "admin/listener/http/admin_lease.hpp"
#include "admin/listener/http/admin_websocket.hpp"
#include "admin/console/operation_log/log_follower.hpp"
#include "rt/awaitable.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_realtime {
class RealtimeService;
}

namespace korvane::admin_events_socket {

inline constexpr std::string_view kEventsSocketPath = "/api/v1/events/ws";

// The close codes and reasons.
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseUnsupportedData = 1003;
inline constexpr std::uint16_t kClosePolicyViolation = 1008;
inline constexpr std::string_view kServerStopping = "server_stopping";
inline constexpr std::string_view kTextOnly = "text_only";
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kAuthenticationRequired = "admin_authentication_required";

// What the streams come from; each may be absent, and a subscription to an absent one is
// answered "unavailable".
struct EventsSocketSources {
  std::shared_ptr<admin_realtime::RealtimeService> realtime;  // "metrics": absent gives realtime_unavailable
  operation_log::OperationLog log;           // "log": absent gives observability_unavailable
  std::optional<db::MainDatabase> database;  // the log output settings; absent: every category
  std::chrono::steady_clock::duration log_heartbeat = admin_operation_log::kLogHeartbeat;
  // "channel": the console user's session, whose kept conversations ("channel_history") and then
  // view (the one the console event stream follows too) a subscription follows; absent, or
  // holding no session, gives console_channel_unavailable.
  std::shared_ptr<console_bridge::ConsoleSessionSlot> console;
};

struct EventsSocketTimes {
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(15);
  // A heartbeat finding the client silent this long (more than 44 whole seconds) drops it.
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(45);
  std::chrono::steady_clock::duration send_limit = std::chrono::seconds(30);
};

// Runs the session to its end; the socket is dropped when it returns.
rt::Awaitable<void> run_events_socket(std::shared_ptr<admin_http::AdminWebSocket> socket,
                                      std::shared_ptr<const admin_http::AdminLease> lease,
                                      std::shared_ptr<const EventsSocketSources> sources, EventsSocketTimes times = {});

}  // namespace korvane::admin_events_socket
