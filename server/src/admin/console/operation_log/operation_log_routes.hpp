#pragma once
// GET /api/v1/logs/stream (server-sent events: a snapshot, then each new event, a heartbeat
// every 15 s, resumable with Last-Event-ID) and GET /api/v1/logs/history (one page older than a
// cursor). Both show what the log output settings' filter admits; their store calls run on
// the blocking pool. The base router mounts them; the authentication layer admits the caller
// and keeps the stream under the administrator's lease.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/console/operation_log/log_follower.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_operation_log {

inline constexpr std::string_view kObservabilityUnavailable = "observability_unavailable";
inline constexpr std::string_view kLogOutputUnavailable = "log_output_unavailable";
inline constexpr std::uint64_t kHistoryLimitMax = 1000;

struct OperationLogRouteState {
  operation_log::OperationLog log;         // absent: both routes answer 503
  std::optional<db::MainDatabase> database;  // absent: every category shows
  std::chrono::steady_clock::duration heartbeat = kLogHeartbeat;
  std::function<std::uint64_t()> now;  // Unix seconds; the system clock when empty
  // The log directory: a page older than the run's first event comes from its files.
  std::optional<std::filesystem::path> log_directory;
};

admin_http::AdminService operation_log_stream_service(std::shared_ptr<const OperationLogRouteState> state);
admin_http::AdminService operation_log_history_service(std::shared_ptr<const OperationLogRouteState> state);

// The Last-Event-ID header's cursor: visible ASCII or tabs only, parsed as a cursor; anything
// else (and no header) is none.
std::optional<EventCursor> last_event_cursor(const admin_http::HeaderFields& headers);

// The server-sent event of one follower item, and none for the end of the follower's items:
// a live entry is "log" with its cursor as id, a snapshot "log_snapshot", both with a retry of
// 2000 ms; a heartbeat is the comment "heartbeat".
std::optional<std::string> encode_log_stream_event(const std::optional<LogItem>& item);

}  // namespace korvane::admin_operation_log
