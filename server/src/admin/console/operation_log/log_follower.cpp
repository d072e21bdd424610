#include "admin/console/operation_log/log_follower.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/broadcast.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace korvane::admin_operation_log {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

using operation_log::OperationLogLine;
using operation_log::OperationPage;
using operation_log::PageCursor;

struct FollowerState {
  LogFollowerInputs inputs;
  std::optional<EventCursor> watermark;
};

std::uint64_t now_of(const LogFollowerInputs& inputs) { return inputs.now ? inputs.now() : unix_now(); }

// One snapshot item of up to `limit` events after `after` (none: the newest), moving the
// watermark to the newest of them.
rt::Awaitable<LogItem> snapshot_after(FollowerState& state, std::optional<EventCursor> after,
                                      std::uint64_t limit = kSnapshotLimit) {
  const auto allowed = state.inputs.filter.allowed_categories(now_of(state.inputs));
  PageCursor cursor;
  if (after) cursor = PageCursor{PageCursor::Kind::After, after->generation, after->sequence};
  auto page = co_await state.inputs.query(cursor, allowed, limit);
  LogItem item{LogItem::Kind::Snapshot, "[]", {}};
  if (!page) co_return item;
  // A store that has not reached the watermark would read "after" as "the newest" and repeat
  // what went out already; nothing newer can be in it then.
  if (state.watermark && after == state.watermark &&
      (page->prefix != state.watermark->generation || page->latest_sequence < state.watermark->sequence)) {
    co_return item;
  }
  item.json = join_event_texts(page->events);
  if (page->newest_sequence) {
    const EventCursor newest{page->prefix, *page->newest_sequence};
    if (!state.watermark || newest > *state.watermark) state.watermark = newest;
  }
  co_return item;
}

// A live line to the batch, unless a snapshot already held it or the filter hides it.
void add_live_line(FollowerState& state, const OperationLogLine& line, LogBatch& batch) {
  const EventCursor cursor{line.prefix, line.sequence};
  if (state.watermark && cursor <= *state.watermark) return;
  state.watermark = cursor;
  if (!state.inputs.filter.shows(line.category, now_of(state.inputs))) return;
  batch.push_back(LogItem{LogItem::Kind::Entry, line.line ? *line.line : std::string(), format_event_cursor(cursor)});
}

// Fallen behind: the oldest value still kept says whether anything past the watermark was lost.
// If so, what was lost comes from the store, after the newest cursor handed over; the kept
// value then follows as usual (dropped when the snapshot holds it already). False when nothing
// is kept any more.
rt::Awaitable<bool> catch_up(FollowerState& state, rt::broadcast::Receiver<OperationLogLine>& live, LogBatch& batch) {
  auto kept = live.try_recv();
  while (!kept && kept.error().kind == rt::broadcast::RecvErrorKind::Lagged) kept = live.try_recv();
  if (!kept) {
    // Nothing kept (the log closed after the lag): what was lost is still in the store.
    batch.push_back(co_await snapshot_after(state, state.watermark));
    co_return false;
  }
  if (!state.watermark || kept->prefix != state.watermark->generation ||
      kept->sequence > state.watermark->sequence + 1) {
    batch.push_back(co_await snapshot_after(state, state.watermark));
  }
  add_live_line(state, *kept, batch);
  co_return true;
}

rt::Awaitable<void> run_log_follower(FollowerState state, rt::broadcast::Receiver<OperationLogLine> live,
                                     rt::mpsc::Sender<LogBatch> out) {
  using Clock = std::chrono::steady_clock;
  {
    LogBatch first;
    const std::uint64_t first_limit = state.inputs.resume || state.inputs.first_snapshot_limit == 0
                                          ? kSnapshotLimit
                                          : std::min(state.inputs.first_snapshot_limit, kSnapshotLimit);
    first.push_back(co_await snapshot_after(state, state.inputs.resume, first_limit));
    if (!co_await out.send(std::move(first))) co_return;
  }
  const auto period = state.inputs.heartbeat;
  auto next_tick = Clock::now() + period;
  for (;;) {
    const auto remaining = std::max(next_tick - Clock::now(), Clock::duration::zero());
    // A reader that went away ends the wait at once, not at the next hand-over.
    auto woke = co_await (rt::timeout(remaining, live.recv()) || out.closed());
    if (woke.index() == 1) co_return;
    auto received = std::move(std::get<0>(woke));
    if (!received) {
      next_tick = std::max(next_tick + period, Clock::now());
      LogBatch heartbeat(1);
      if (!co_await out.send(std::move(heartbeat))) co_return;
      continue;
    }
    // This event and every one already waiting, up to the limit, go over as one batch.
    LogBatch batch;
    bool log_closed = false;
    auto next = std::move(*received);
    for (;;) {
      if (next) {
        add_live_line(state, *next, batch);
      } else if (next.error().kind == rt::broadcast::RecvErrorKind::Lagged) {
        if (!co_await catch_up(state, live, batch)) break;
      } else {
        log_closed = next.error().kind == rt::broadcast::RecvErrorKind::Closed;
        break;  // Empty: nothing more waits
      }
      if (batch.size() >= kBatchLimit) break;
      next = live.try_recv();
    }
    if (!batch.empty() && !co_await out.send(std::move(batch))) co_return;
    if (log_closed) co_return;
  }
}

}  // namespace

std::string join_event_texts(const std::vector<std::string>& events) {
  std::size_t size = 2;
  for (const auto& event : events) size += event.size() + 1;
  std::string joined;
  joined.reserve(size);
  joined.push_back('[');
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) joined.push_back(',');
    joined.append(events[i]);
  }
  joined.push_back(']');
  return joined;
}

SnapshotQuery store_snapshot_query(operation_log::OperationLog log) {
  return [log](PageCursor cursor, std::vector<std::uint8_t> categories,
               std::uint64_t limit) -> rt::Awaitable<std::optional<OperationPage>> {
    auto job = [log, cursor, categories = std::move(categories), limit]() mutable -> std::optional<OperationPage> {
      auto page = operation_log::query_operation_store(*log, cursor, std::move(categories), limit);
      if (!page) return std::nullopt;
      return std::move(*page);
    };
    try {
      co_return co_await rt::run_blocking(std::move(job));
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  };
}

rt::mpsc::Receiver<LogBatch> start_log_follower(rt::IoContextRef where, LogFollowerInputs inputs) {
  auto live = inputs.log->subscribe();
  if (!inputs.query) inputs.query = store_snapshot_query(inputs.log);
  auto [sender, receiver] = rt::mpsc::bounded<LogBatch>(1);
  // Nobody waits for the follower: it ends at its next hand-over once the receiver is gone.
  rt::JoinHandle<void> detached =
      rt::spawn(where, run_log_follower(FollowerState{std::move(inputs), std::nullopt}, std::move(live), std::move(sender)));
  return std::move(receiver);
}

}  // namespace korvane::admin_operation_log
