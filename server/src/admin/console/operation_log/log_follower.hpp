#pragma once
// The log follower: one task per reader (an event stream or an event WebSocket subscription)
// that sends first a snapshot of the stored events after the reader's cursor, then each new
// event the filter shows, and a heartbeat every period. A reader that falls behind the live
// events gets one more snapshot of what it missed from the store (a resynchronisation); the
// watermark, the newest cursor handed over so far, keeps an event from going out twice. At each
// wake-up the follower takes every event already waiting (up to kBatchLimit) and hands them
// over as one batch through a channel of one, so a busy log costs one hand-over per batch and a
// slow reader slows only its own follower; it ends when the reader drops its receiver or the
// operation log closes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/console/operation_log/event_cursor.hpp"
#include "admin/console/operation_log/operation_log_filter.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/mpsc.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::admin_operation_log {

inline constexpr std::uint64_t kSnapshotLimit = 1000;
inline constexpr std::chrono::seconds kLogHeartbeat{15};
inline constexpr std::size_t kBatchLimit = 256;

struct LogItem {
  enum class Kind : std::uint8_t { Snapshot, Entry, Heartbeat };
  Kind kind = Kind::Heartbeat;
  std::string json;    // Snapshot: the events joined into one JSON array; Entry: the event's JSON
  std::string cursor;  // Entry: its cursor text
};

// What one wake-up hands over, in order: a heartbeat alone, or snapshots and entries.
using LogBatch = std::vector<LogItem>;

// The events joined as they are into "[a,b,...]".
std::string join_event_texts(const std::vector<std::string>& events);

// The newest `limit` stored events after the cursor (none: the newest) in the categories,
// oldest first; none when the store cannot answer. Awaited by the follower.
using SnapshotQuery = std::function<rt::Awaitable<std::optional<operation_log::OperationPage>>(
    operation_log::PageCursor cursor, std::vector<std::uint8_t> categories, std::uint64_t limit)>;

// The store's page through its queue, on the blocking pool.
SnapshotQuery store_snapshot_query(operation_log::OperationLog log);

struct LogFollowerInputs {
  operation_log::OperationLog log;
  OperationLogFilter filter;
  std::optional<EventCursor> resume;  // the reader's last cursor; none for a fresh start
  SnapshotQuery query;                // the store's own when empty
  // The first snapshot of a fresh start (no resume): the newest this many, at most
  // kSnapshotLimit; the catch-ups after a lag take kSnapshotLimit.
  std::uint64_t first_snapshot_limit = kSnapshotLimit;
  std::chrono::steady_clock::duration heartbeat = kLogHeartbeat;
  std::function<std::uint64_t()> now;  // Unix seconds; the system clock when empty
};

// Subscribes to the log's live events before anything is read from the store (so nothing
// recorded from now on is missed), spawns the follower on `where` and gives its receiver.
rt::mpsc::Receiver<LogBatch> start_log_follower(rt::IoContextRef where, LogFollowerInputs inputs);

}  // namespace korvane::admin_operation_log
