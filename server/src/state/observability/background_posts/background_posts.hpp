#pragma once
// What command execution hands to background work without waiting: the peak counters of the
// metric record, records for a background worker and text events. Nothing here blocks: the
// queues are bounded, a full one drops the value and counts it, and a closed one (its worker has
// ended) drops it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "rt/sync/mpsc.hpp"

namespace korvane::observability {

// Three peak counters of the metric record, only ever raised.
struct MetricPeaks {
  std::atomic<std::uint64_t> first{0};
  std::atomic<std::uint64_t> second{0};
  std::atomic<std::uint64_t> third{0};
};

// Raises the three peaks (in this order) to a, b and c where those are larger; a value below 0
// counts as 0. Null `peaks` (metrics off) does nothing. Lock-free; concurrent callers never
// lower a peak.
void record_metric_peaks(MetricPeaks* peaks, std::int64_t a, std::int64_t b, std::int64_t c);

// A bounded queue into a background task that never makes the poster wait.
template <class T>
class DroppingQueue {
 public:
  explicit DroppingQueue(rt::mpsc::Sender<T> sender) : sender_(std::move(sender)) {}

  // True when queued. Full: dropped and counted. Closed (the task has ended): dropped.
  bool post(T value) {
    auto sent = sender_.try_send(std::move(value));
    if (sent) return true;
    if (sent.error().kind == rt::mpsc::TrySendErrorKind::Full) dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  rt::mpsc::Sender<T> sender_;
  std::atomic<std::uint64_t> dropped_{0};
};

// One record for the background worker of command execution.
struct WorkerRecord {
  std::string first;
  std::string second;
  std::int64_t number = 0;
  bool flag = false;
  friend bool operator==(const WorkerRecord&, const WorkerRecord&) = default;
};

using WorkerRecordQueue = DroppingQueue<WorkerRecord>;
using TextEventQueue = DroppingQueue<std::string>;

// Hands the record to the worker while it runs; without a queue, or once it has ended, the
// record is dropped. True when queued.
bool post_worker_record(WorkerRecordQueue* queue, std::string_view first, std::string_view second,
                        std::int64_t number, bool flag);

// A copy of the text into the event queue when one is installed. True when queued.
bool post_text_event(TextEventQueue* queue, std::string_view text);

}  // namespace korvane::observability
