#pragma once
// The metric worker and the process metrics sampler as the service bindings start, wait for and
// stop them, and the retention cells through which saved settings reach the worker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/process/serve_run/service_bindings.hpp"
#include "rt/awaitable.hpp"
#include "settings/control/startup_slots.hpp"
#include "state/observability/metric_worker/metric_worker.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::main {

// Starts the metric worker with one queue place per processor, then gives it the retention of
// the stored settings and the data root's log folder; settings that do not load leave its
// defaults (90 days, no log file retention).
rt::Awaitable<std::expected<lib::MetricWorker, lib::MetricError>> start_metric_worker(db::MainDatabase database,
                                                                                     std::uint64_t processors);

// Both hold the handle for as long as they wait.
rt::Awaitable<std::optional<lib::MetricError>> join_metric_worker(lib::MetricWorker worker);

rt::Awaitable<std::optional<lib::MetricError>> stop_metric_worker(lib::MetricWorker worker);

void write_process_line(std::string_view text);

// The sampler of this process, every 60 seconds, handing its minutes to the metric worker.
rt::Awaitable<std::expected<lib::ProcessMetrics, std::string>> start_process_metrics(lib::MetricWorker worker,
                                                                                    std::filesystem::path data_root);

rt::Awaitable<void> supervise_process_metrics(lib::ProcessMetrics sampler);

// Saved retention days reach the metric worker's cells; the next minute uses them.
class MetricWorkerRetention final : public open_nap_settings::ChannelLogRetention,
                                    public open_nap_settings::MetricRetention {
 public:
  explicit MetricWorkerRetention(lib::MetricWorker worker) : worker_(std::move(worker)) {}
  void set_retention_days(std::uint32_t days) override { worker_->set_channel_log_retention_days(days); }
  void set_metric_retention_days(std::uint32_t days) override { worker_->set_metric_retention_days(days); }

 private:
  lib::MetricWorker worker_;
};

}  // namespace korvane::main
