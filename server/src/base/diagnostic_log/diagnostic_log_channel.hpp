#pragma once
// The channel between the senders of diagnostic lines (any number) and the one thread that writes
// them out (the one receiver). A sender never waits: once the queued lines hold the channel's
// capacity in bytes, further lines are dropped and counted, and the receiver takes the count so
// that it can say how many were lost once it writes again. The receiver sees the end once every
// sender is gone and everything sent was taken.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::dynvale_link {

struct DiagnosticLogRecord {
  std::uint64_t unix_seconds = 0;  // when the tee saw the line
  std::string line;                // without its line end
};

namespace detail {

// What one queued record counts against the capacity: its text and a fixed share for its
// bookkeeping, so that a flood of empty lines is bounded too.
inline constexpr std::size_t kDiagnosticRecordOverheadBytes = 64;

struct DiagnosticLogQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DiagnosticLogRecord> records;
  std::size_t capacity_bytes = 0;
  std::size_t queued_bytes = 0;
  std::uint64_t dropped = 0;  // lines refused for want of room since the receiver last took the count
  bool senders_gone = false;
  bool receiver_gone = false;
};

// Shared by every copy of one sender; its end is the end of all senders.
struct SenderLife {
  std::shared_ptr<DiagnosticLogQueue> queue;
  ~SenderLife() {
    {
      std::lock_guard lock{queue->mutex};
      queue->senders_gone = true;
    }
    queue->ready.notify_all();
  }
};

}  // namespace detail

class DiagnosticLogSender {
 public:
  // False when the receiver is gone; the record is dropped. A record that finds the channel full
  // is dropped and counted, and the send still succeeds: the caller never waits.
  bool send(DiagnosticLogRecord record) const;

 private:
  friend std::pair<DiagnosticLogSender, class DiagnosticLogReceiver> make_diagnostic_log_channel(std::size_t);
  explicit DiagnosticLogSender(std::shared_ptr<detail::SenderLife> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::SenderLife> life_;
};

class DiagnosticLogReceiver {
 public:
  DiagnosticLogReceiver(DiagnosticLogReceiver&&) noexcept = default;
  DiagnosticLogReceiver& operator=(DiagnosticLogReceiver&&) noexcept = default;
  ~DiagnosticLogReceiver();

  // Blocks for the next record; nothing once every sender is gone and the queue is drained.
  std::optional<DiagnosticLogRecord> receive();
  // Blocks for the next record, then takes it and those queued behind it, in order, while their
  // lines hold less than `max_bytes` together (the first is always taken); none (empty) once
  // every sender is gone and the queue is drained. A writer that writes them at once makes one
  // write and wakes once for a whole burst of lines.
  std::vector<DiagnosticLogRecord> receive_queued(std::size_t max_bytes);

  // How many lines were dropped for want of room since the last call; the count starts again at 0.
  std::uint64_t take_dropped_count();
  // Drops every record still queued, for a writer that gives up: how many there were, with the
  // dropped count, which starts again at 0.
  std::uint64_t discard_queued();

 private:
  friend std::pair<DiagnosticLogSender, DiagnosticLogReceiver> make_diagnostic_log_channel(std::size_t);
  explicit DiagnosticLogReceiver(std::shared_ptr<detail::DiagnosticLogQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::DiagnosticLogQueue> queue_;
};

// 4 MiB: some thousands of ordinary lines (a few hundred bytes each) while the writer is held up,
// a bounded cost in memory when it never writes again.
inline constexpr std::size_t kDiagnosticLogQueueBytes = 4 * 1024 * 1024;

std::pair<DiagnosticLogSender, DiagnosticLogReceiver> make_diagnostic_log_channel(
    std::size_t capacity_bytes = kDiagnosticLogQueueBytes);

// The line a writer writes once it writes again after `count` lines were dropped:
// "KORVANE_DIAGNOSTIC_LINES_DROPPED count=<count> where=<where>".
std::string dropped_lines_text(std::uint64_t count, std::string_view where);

}  // namespace korvane::dynvale_link
