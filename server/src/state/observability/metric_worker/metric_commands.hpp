#pragma once
// The metric worker's commands and the state its handle shares with its thread. Private to the
// worker's module.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <variant>
#include <vector>

#include "rt/sync/oneshot.hpp"
#include "state/observability/metric_worker/metric_worker.hpp"

namespace korvane::metrics::detail {

struct CompletedMinute {
  MinuteSample sample;
  rt::oneshot::Sender<MinuteResult> reply;
};
struct MinuteRowsSince {
  std::int64_t start = 0;
  rt::oneshot::Sender<std::expected<std::vector<MinuteRow>, MetricError>> reply;
};
struct Series {
  std::int64_t now = 0;
  std::uint32_t retention_days = kDefaultRetentionDays;
  StatisticsRange range = StatisticsRange::Day;
  rt::oneshot::Sender<std::expected<std::vector<MetricPoint>, MetricError>> reply;
};
struct Shutdown {
  rt::oneshot::Sender<void> reply;
};

struct MetricCommand {
  std::variant<CompletedMinute, MinuteRowsSince, Series, Shutdown> command;
};

struct WorkerShared {
  std::atomic<std::uint32_t> metric_days{kDefaultRetentionDays};
  std::atomic<std::uint32_t> channel_days{kDefaultRetentionDays};
  // The "metric logs lock": read while one minute's retention runs, written only to replace.
  std::shared_mutex logs_lock;
  std::optional<std::filesystem::path> log_directory;
  // How the thread ended, taken once by join().
  std::mutex end_lock;
  std::optional<rt::oneshot::Receiver<std::optional<MetricError>>> ended;
};

// The thread's body: runs until Shutdown or until every sender is gone.
std::optional<MetricError> run_metric_worker(db::MainDatabase database, rt::mpsc::Receiver<MetricCommand> commands,
                                             std::shared_ptr<WorkerShared> shared, MetricWorkerOptions options);

}  // namespace korvane::metrics::detail
