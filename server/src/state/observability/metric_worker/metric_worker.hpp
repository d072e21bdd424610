#pragma once
// The metric worker: the one writer of the metric history. A named thread ("korvane-metrics")
// owns its own connection to main.sqlite and runs the commands of a bounded queue one after
// another: a completed minute (store the bucket, run maintenance, then the log file retention),
// the one-minute rows of a period, the dashboard series of a range, and shutdown. Every failure
// is a reply: the worker stays, and after a storage failure it reopens its connection before
// the next command. The rest of the program holds a MetricWorkerHandle; tasks await their
// replies, the worker never waits on them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/named_thread.hpp"
#include "state/observability/metric_store/metric_buckets.hpp"
#include "state/observability/metric_store/metric_error.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::metrics {

inline constexpr std::string_view kMetricWorkerThreadName = "korvane-metrics";
inline constexpr std::uint32_t kDefaultRetentionDays = 90;

// One completed minute as the process metrics sampler hands it over.
struct MinuteSample {
  MinuteActivity activity;
  std::int64_t sampled_at = 0;  // Unix seconds; fills the bucket of the minute before
  double cpu_percent = 0;
  std::uint64_t resident_memory_bytes = 0;
};

using MinuteResult = std::expected<MinuteOutcome, MetricError>;

// How the sampler hands a minute over without knowing the worker.
class CompletedMinuteSink {
 public:
  virtual ~CompletedMinuteSink() = default;
  virtual rt::Awaitable<MinuteResult> record_completed_minute(MinuteSample sample) = 0;
};

namespace detail {
struct MetricCommand;
struct WorkerShared;
}  // namespace detail

// What the worker writes and when; tests replace both.
struct MetricWorkerOptions {
  std::function<void(std::string_view)> write_line;  // default: one line on standard error
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // default: steady_clock
};

class MetricWorkerHandle final : public CompletedMinuteSink {
 public:
  MetricWorkerHandle(std::unique_ptr<rt::NamedThread> thread, rt::mpsc::Sender<detail::MetricCommand> commands,
                     std::shared_ptr<detail::WorkerShared> shared);
  ~MetricWorkerHandle() override;
  MetricWorkerHandle(const MetricWorkerHandle&) = delete;
  MetricWorkerHandle& operator=(const MetricWorkerHandle&) = delete;

  rt::Awaitable<MinuteResult> record_completed_minute(MinuteSample sample) override;
  rt::Awaitable<std::expected<std::vector<MinuteRow>, MetricError>> minute_rows_since(std::int64_t start);
  rt::Awaitable<std::expected<std::vector<MetricPoint>, MetricError>> series(std::int64_t now,
                                                                            std::uint32_t retention_days,
                                                                            StatisticsRange range);
  // QueueClosed when the worker is already gone.
  rt::Awaitable<std::expected<void, MetricError>> shutdown();
  // How the worker ended: none for a clean end, else its error (WorkerTaskFailed when its thread
  // failed). Awaited once; a second call answers WorkerTaskFailed.
  rt::Awaitable<std::optional<MetricError>> join();

  // The days for buckets, audit rows, operation-log and diagnostic files (at least 1), and the
  // log directory scanned by the retention.
  void configure_retention(std::uint32_t days, std::filesystem::path log_directory);
  // The days alone (a saved setting; 0 is read as 1).
  void set_metric_retention_days(std::uint32_t days);
  // A stored 0 is read as 90.
  void set_channel_log_retention_days(std::uint32_t days);
  std::uint32_t metric_retention_days() const;

 private:
  // Declared first, so destroyed last: the queue closes before the thread is joined.
  std::unique_ptr<rt::NamedThread> thread_;
  std::mutex thread_lock_;
  rt::mpsc::Sender<detail::MetricCommand> commands_;
  std::shared_ptr<detail::WorkerShared> shared_;
};

// Starts the thread with a queue of `capacity` commands (at least 1); it opens its connection
// there. WorkerTaskFailed when the thread cannot be started.
[[nodiscard]] std::expected<std::shared_ptr<MetricWorkerHandle>, MetricError> start_metric_worker(
    db::MainDatabase database, std::size_t capacity, MetricWorkerOptions options = {});

}  // namespace korvane::metrics
