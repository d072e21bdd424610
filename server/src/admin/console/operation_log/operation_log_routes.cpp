#include "admin/console/operation_log/operation_log_routes.hpp"

#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/query_string.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/listener/http/server_sent_events.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/observability/operation_log/earlier_runs.hpp"

namespace korvane::admin_operation_log {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::error_response;
using SharedState = std::shared_ptr<const OperationLogRouteState>;

// How long a browser waits before it reconnects a dropped log stream.
constexpr unsigned kLogStreamRetryMillis = 2000;

std::uint64_t now_of(const OperationLogRouteState& state) { return state.now ? state.now() : unix_now(); }

bool visible_ascii_or_tab(std::string_view text) {
  for (const char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The filter on the blocking pool; none when it cannot be loaded.
rt::Awaitable<std::optional<OperationLogFilter>> load_filter(const SharedState& state) {
  // A named job: a lambda made inside a co_await expression is destroyed twice by this compiler.
  auto job = [state] { return load_operation_log_filter(state->database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return std::nullopt;
  co_return **loaded;
}

// The follower's batches, handed to the body one event (one chunk) at a time.
struct LogPieces {
  explicit LogPieces(rt::mpsc::Receiver<LogBatch> from) : batches(std::move(from)) {}
  rt::mpsc::Receiver<LogBatch> batches;
  LogBatch pending;
  std::size_t next = 0;
};

// The next item of the follower; none once it has ended.
rt::Awaitable<std::optional<LogItem>> next_log_item(LogPieces& pieces) {
  while (pieces.next == pieces.pending.size()) {
    auto batch = co_await pieces.batches.recv();
    if (!batch) co_return std::nullopt;
    pieces.pending = std::move(*batch);
    pieces.next = 0;
  }
  co_return std::move(pieces.pending[pieces.next++]);
}

rt::Awaitable<std::optional<std::string>> next_log_piece(std::shared_ptr<LogPieces> pieces) {
  const std::optional<LogItem> item = co_await next_log_item(*pieces);
  co_return encode_log_stream_event(item);
}

rt::Awaitable<AdminResponse> stream_operation_log(SharedState state, AdminRequest request) {
  if (!state->log) co_return error_response(503, kObservabilityUnavailable);
  auto filter = co_await load_filter(state);
  if (!filter) co_return error_response(503, kLogOutputUnavailable);
  LogFollowerInputs inputs;
  inputs.log = state->log;
  inputs.filter = *filter;
  inputs.resume = last_event_cursor(request.headers);
  inputs.heartbeat = state->heartbeat;
  inputs.now = state->now;
  auto where = co_await rt::current_executor;
  auto pieces = std::make_shared<LogPieces>(start_log_follower(where, std::move(inputs)));
  co_return admin_http::event_stream_response([pieces] { return next_log_piece(pieces); });
}

// The earlier runs' page from the log directory's files, on the blocking pool; none when a file
// cannot be read.
rt::Awaitable<std::optional<operation_log::EarlierRunsPage>> earlier_runs_page(std::filesystem::path directory,
                                                                              operation_log::EarlierRunsQuery query) {
  auto job = [directory = std::move(directory), query = std::move(query)] {
    return operation_log::read_earlier_runs(operation_log::operation_files_newest_first(directory), query);
  };
  auto read = co_await admin_http::run_store_job(std::move(job));
  if (!read || !*read) co_return std::nullopt;
  co_return std::move(**read);
}

// The page before the cursor. The store holds the current run only: a page that reaches its
// first event goes on with the earlier runs' lines in the files, and a cursor of an earlier
// run is looked up there.
rt::Awaitable<std::optional<operation_log::OperationPage>> history_page(const SharedState& state, EventCursor cursor,
                                                                        std::vector<std::uint8_t> categories,
                                                                        std::uint64_t limit) {
  const std::uint64_t current = state->log->prefix();
  operation_log::OperationPage page;
  if (cursor.generation == current) {
    const operation_log::PageCursor page_cursor{operation_log::PageCursor::Kind::Before, cursor.generation,
                                                cursor.sequence};
    const SnapshotQuery query = store_snapshot_query(state->log);
    auto stored = co_await query(page_cursor, categories, limit);
    if (!stored) co_return std::nullopt;
    page = std::move(*stored);
    if (page.has_earlier || !state->log_directory) co_return page;
  } else if (!state->log_directory) {
    co_return page;
  }
  operation_log::EarlierRunsQuery query{current, std::nullopt, std::move(categories), limit - page.events.size()};
  if (cursor.generation != current) query.before_id = format_event_cursor(cursor);
  auto earlier = co_await earlier_runs_page(*state->log_directory, std::move(query));
  if (!earlier) co_return std::nullopt;
  earlier->events.insert(earlier->events.end(), std::make_move_iterator(page.events.begin()),
                         std::make_move_iterator(page.events.end()));
  page.events = std::move(earlier->events);
  page.has_earlier = earlier->has_earlier;
  co_return page;
}

rt::Awaitable<AdminResponse> operation_log_history(SharedState state, AdminRequest request) {
  auto pairs = admin_http::decode_query_pairs(admin_http::query_of(request.target));
  if (!pairs) co_return admin_http::query_refusal_response(pairs.error());
  std::optional<std::string> before;
  std::optional<std::uint64_t> limit;
  for (auto& [key, value] : *pairs) {
    if (key == "before") {
      before = std::move(value);
    } else if (key == "limit") {
      auto number = admin_http::read_query_unsigned(value, 65535);
      if (!number) co_return admin_http::query_refusal_response("limit: " + number.error());
      limit = *number;
    }
  }
  if (!state->log) co_return error_response(503, kObservabilityUnavailable);
  auto filter = co_await load_filter(state);
  if (!filter) co_return error_response(503, kLogOutputUnavailable);
  const auto cursor = before ? parse_event_cursor(*before) : std::nullopt;
  if (!cursor) co_return error_response(400, "invalid_before");
  if (!limit || *limit < 1 || *limit > kHistoryLimitMax) co_return error_response(400, "invalid_limit");

  const auto categories = filter->allowed_categories(now_of(*state));
  auto page = co_await history_page(state, *cursor, categories, *limit);
  if (!page) co_return error_response(503, "operation_log_store_unavailable");
  std::string body = "{\"events\":";
  body.append(join_event_texts(page->events));
  body.append(page->has_earlier ? ",\"hasEarlier\":true}" : ",\"hasEarlier\":false}");
  AdminResponse reply = AdminResponse::json(200, std::move(body));
  reply.headers.add("cache-control", "no-store");
  co_return reply;
}

}  // namespace

std::optional<EventCursor> last_event_cursor(const admin_http::HeaderFields& headers) {
  const auto value = headers.find("last-event-id");
  if (!value || !visible_ascii_or_tab(*value)) return std::nullopt;
  return parse_event_cursor(*value);
}

std::optional<std::string> encode_log_stream_event(const std::optional<LogItem>& item) {
  if (!item) return std::nullopt;
  switch (item->kind) {
    case LogItem::Kind::Snapshot:
      return admin_http::write_sse_event({"log_snapshot", {}, kLogStreamRetryMillis, item->json});
    case LogItem::Kind::Entry:
      return admin_http::write_sse_event({"log", item->cursor, kLogStreamRetryMillis, item->json});
    case LogItem::Kind::Heartbeat: break;
  }
  return admin_http::write_sse_comment("heartbeat");
}

admin_http::AdminService operation_log_stream_service(SharedState state) {
  return [state](AdminRequest request) { return stream_operation_log(state, std::move(request)); };
}

admin_http::AdminService operation_log_history_service(SharedState state) {
  return [state](AdminRequest request) { return operation_log_history(state, std::move(request)); };
}

}  // namespace korvane::admin_operation_log
