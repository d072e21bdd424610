#pragma once
// The shared operation-log handle and its append: numbering an event, writing its JSON line
// once and offering the same bytes to the operation store's queue, the JSON-lines file writer's
// queue and the live subscribers, none of which ever makes the appender wait. Any thread or
// task may append; the handle is shared by every service that records.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rt/sync/broadcast.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/named_thread.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::operation_log {

struct PendingOperationEvent;

// One appended event as every consumer receives it; `line` is shared by all of them.
struct OperationLogLine {
  std::int64_t time_seconds = 0;      // wall-clock seconds (floor) of the recording
  std::uint32_t time_nanoseconds = 0;  // 0 to 999 999 999 past time_seconds
  std::shared_ptr<const std::string> line;
  std::uint64_t line_length = 0;
  std::uint64_t prefix = 0;
  std::uint64_t sequence = 0;
  std::uint8_t category = 0;
};

enum class OperationLogError : std::uint8_t { StatePoisoned = 0, SequenceExhausted = 1, StoreUnavailable = 2 };
std::string_view describe(OperationLogError error);

enum class FileHandOff : std::uint8_t { Queued = 0, QueueFull = 1, Unavailable = 2 };

struct AppendReceipt {
  std::uint64_t prefix = 0;
  std::uint64_t sequence = 0;
  std::uint64_t file_writer_misses = 0;
  std::uint64_t file_write_failures = 0;
  bool file_log_degraded = false;
  std::uint8_t audit_status = 0;
  FileHandOff file_hand_off = FileHandOff::Queued;
  bool no_subscribers = false;
};

// Where a page of the operation store lies.
struct PageCursor {
  enum class Kind : std::uint8_t { None, Before, After };
  Kind kind = Kind::None;
  std::uint64_t prefix = 0;
  std::uint64_t sequence = 0;
};

struct OperationPage {
  bool has_latest = false;
  std::uint64_t prefix = 0;
  std::uint64_t latest_sequence = 0;
  std::vector<std::string> events;  // oldest first
  std::optional<std::uint64_t> newest_sequence;  // the sequence of the last of `events`
  bool has_earlier = false;
};

struct PageQuery {
  PageCursor cursor;
  std::vector<std::uint8_t> categories;
  std::uint64_t limit = 0;
  std::optional<rt::oneshot::Sender<OperationPage>> reply;
};

// Asks the store to give back its connection's page cache once it has written every line its
// queue held (the process's memory release); `done`, when given, is answered then.
struct CacheRelease {
  std::optional<rt::oneshot::Sender<std::monostate>> done;
};

using StoreRequest = std::variant<OperationLogLine, PageQuery, CacheRelease>;

// The store's queue holds at most this many requests: a stalled store costs its own lines,
// never the heap or the appender's time.
inline constexpr std::size_t kStoreQueueBound = 100000;

// The file writer's health, shared between it and the appenders; written without locks.
struct FileWriterHealth {
  std::atomic<bool> degraded{false};
  std::atomic<std::uint64_t> write_failures{0};
  std::atomic<std::uint64_t> lines_written{0};
};

// The running store worker: its thread, whether its body ended by an uncaught failure, and the
// signal of its end (closed once the store has written what was queued, or failed). The thread
// is the store's own, or the file writer's when that thread runs the store beside the file: a
// recording then wakes one thread, not two. Such a shared thread is joined when the state goes,
// after both queues are closed, never by the store's close.
struct StoreWorkerThread {
  rt::NamedThread thread;
  std::shared_ptr<std::atomic<bool>> ended_abnormally;
  std::optional<rt::oneshot::Receiver<std::monostate>> ended;
  bool shares_file_thread = false;
};

class OperationLogState {
 public:
  struct Locked {
    std::optional<rt::mpsc::Sender<StoreRequest>> store;
    std::uint64_t next_sequence = 1;
  };

  // Any of the queues may be absent (tests, a run without a temporary directory).
  OperationLogState(std::uint64_t prefix, std::size_t broadcast_capacity,
                    std::optional<rt::mpsc::Sender<OperationLogLine>> file_writer,
                    std::shared_ptr<FileWriterHealth> file_health,
                    std::optional<rt::mpsc::Sender<StoreRequest>> store);

  std::uint64_t prefix() const { return prefix_; }
  // A receiver of the lines appended from now on; a slow one loses the oldest.
  rt::broadcast::Receiver<OperationLogLine> subscribe() const { return subscribers_.subscribe(); }

  std::uint64_t file_writer_misses() const { return file_writer_misses_.load(); }
  std::uint64_t dropped_events() const { return dropped_events_.load(); }
  bool dropped() const { return dropped_flag_.load(); }
  const FileWriterHealth& file_health() const { return *file_health_; }

  // Attaches the store worker's thread (start-up) and the file writer's thread, which is joined
  // when the state goes, after its queue has been closed. A file writer's thread that also runs
  // the store is attached as the store's (it is joined last, once the store's queue is closed
  // too).
  void keep_store_thread(StoreWorkerThread worker);
  void keep_file_thread(rt::NamedThread thread);

  // Counts an event or query lost to a poisoned lock, an exhausted sequence or a full store.
  void count_dropped();

  // The worker lock and the state lock; public for the store's close and query and for tests.
  // The worker is declared first so that, when the state goes, the store's sender (in `locked`)
  // is dropped before the worker thread is joined.
  rt::Mutex<std::optional<StoreWorkerThread>> store_thread;
  // Every recording thread passes through it for a few hundred nanoseconds.
  rt::Mutex<Locked, rt::SpinThenBlockLock> locked;

 private:
  friend std::expected<AppendReceipt, OperationLogError> append_operation_line(
      OperationLogState& log, std::string_view rest, std::uint8_t category, std::int64_t time_seconds,
      std::uint32_t time_nanoseconds, std::uint8_t audit_status);

  std::uint64_t prefix_;
  // Declared before the file writer's sender so that the sender goes first and the joined
  // thread sees its queue closed.
  std::optional<rt::NamedThread> file_thread_;
  std::optional<rt::mpsc::Sender<OperationLogLine>> file_writer_;
  std::shared_ptr<FileWriterHealth> file_health_;
  rt::broadcast::Sender<OperationLogLine> subscribers_;
  std::atomic<std::uint64_t> file_writer_misses_{0};
  std::atomic<std::uint64_t> dropped_events_{0};
  std::atomic<bool> dropped_flag_{false};
};

// The handle every service holds.
using OperationLog = std::shared_ptr<OperationLogState>;

// Numbers the event, writes its line and hands it to the three consumers; consumes the event.
[[nodiscard]] std::expected<AppendReceipt, OperationLogError> append_operation_event(
    OperationLogState& log, PendingOperationEvent event, std::int64_t time_seconds,
    std::uint32_t time_nanoseconds, std::uint8_t audit_status);
// The same for an event already written: `rest` is its line after the id member and its comma
// (from "timestampUtc" to the closing brace), exactly as append_operation_event writes it.
[[nodiscard]] std::expected<AppendReceipt, OperationLogError> append_operation_line(
    OperationLogState& log, std::string_view rest, std::uint8_t category, std::int64_t time_seconds,
    std::uint32_t time_nanoseconds, std::uint8_t audit_status);

// While one lives on a thread, the lines appended there leave the wake-ups of the store's and the
// file writer's threads in it instead of making them: for a caller that records an event on its
// way to an answer and wakes the writers once the answer is out (`take`, and destroy what it gave
// back then). Scoped to plain calls, never alive across a wait; an inner one holds until it ends.
// What it still holds when destroyed it wakes then.
class HeldWriterWakes {
 public:
  HeldWriterWakes();
  HeldWriterWakes(const HeldWriterWakes&) = delete;
  HeldWriterWakes& operator=(const HeldWriterWakes&) = delete;
  ~HeldWriterWakes();

  // The wake-ups held so far; the holder keeps holding those of later lines.
  rt::mpsc::DeferredWakes take() { return std::move(wakes_); }

 private:
  friend std::expected<AppendReceipt, OperationLogError> append_operation_line(
      OperationLogState& log, std::string_view rest, std::uint8_t category, std::int64_t time_seconds,
      std::uint32_t time_nanoseconds, std::uint8_t audit_status);

  rt::mpsc::DeferredWakes wakes_;
  HeldWriterWakes* outer_;
};

}  // namespace korvane::operation_log
