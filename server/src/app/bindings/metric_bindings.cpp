#include "app/bindings/metric_bindings.hpp"

#include <chrono>
#include <iostream>
#include <memory>

#include "app/bindings/realtime_bindings.hpp"
#include "rt/runtime/blocking.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/observability/process_metrics/process_sampler.hpp"
#include "state/observability/process_metrics/process_sampling.hpp"

namespace korvane::main {

rt::Awaitable<std::expected<lib::MetricWorker, lib::MetricError>> start_metric_worker(db::MainDatabase database,
                                                                                     std::uint64_t processors) {
  auto started = metrics::start_metric_worker(database, static_cast<std::size_t>(processors));
  if (!started) co_return std::unexpected(started.error());
  auto load = [database] { return open_nap_settings::load_open_nap_settings(database); };
  auto loaded = co_await rt::run_blocking(std::move(load));
  if (loaded) {
    (*started)->configure_retention(loaded->settings.retention_days, database.path().parent_path() / "logs");
    (*started)->set_channel_log_retention_days(loaded->settings.channel_log_retention_days);
  }
  co_return std::move(*started);
}

rt::Awaitable<std::optional<lib::MetricError>> join_metric_worker(lib::MetricWorker worker) {
  co_return co_await worker->join();
}

rt::Awaitable<std::optional<lib::MetricError>> stop_metric_worker(lib::MetricWorker worker) {
  auto stopped = co_await worker->shutdown();
  if (!stopped) co_return stopped.error();
  co_return std::nullopt;
}

void write_process_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

rt::Awaitable<std::expected<lib::ProcessMetrics, std::string>> start_process_metrics(lib::MetricWorker worker,
                                                                                    std::filesystem::path data_root) {
  auto source = std::make_unique<process_metrics::ProcSampleSource>(std::move(data_root));
  auto started = co_await process_metrics::start_process_metrics(std::move(source), worker, std::chrono::seconds(60));
  if (!started) co_return std::unexpected(std::string(process_metrics::process_metrics_error_text(started.error())));
  co_return std::make_shared<metrics::ProcessMetricsHandle>(std::move(*started));
}

rt::Awaitable<void> supervise_process_metrics(lib::ProcessMetrics sampler) {
  (void)co_await process_metrics::supervise_process_metrics_worker(std::move(sampler->sampler.task),
                                                                   write_process_line);
}

}  // namespace korvane::main
