#include "app/bindings/realtime_bindings.hpp"

#include <time.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

#include "admin/console/realtime/realtime_service.hpp"
#include "app/runtime/periodic_tasks/live_statistics.hpp"
#include "base/os_datetime/local_time.hpp"
#include "state/observability/kpi_history/live_statistics.hpp"
#include "state/observability/metric_worker/metric_worker.hpp"

namespace korvane::main {
namespace {

using runtime_bootstrap::periodic_tasks::LiveStatisticsProvider;
using runtime_bootstrap::periodic_tasks::LiveStatisticsSample;

void write_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

admin_realtime::LiveFigures figures_of(const LiveStatisticsSample& sample) {
  admin_realtime::LiveFigures figures;
  figures.online_users = sample.online_users;
  figures.connected_links = sample.linked_servers;
  if (sample.shares) {
    figures.committed_files = sample.shares->files;
    figures.committed_bytes = sample.shares->bytes;
  }
  figures.users_by_level = sample.users_by_level;
  figures.level_names = sample.level_names;
  // The link network: the linked servers and this one, with the network's figures when this
  // server's own could be read.
  if (sample.linked_servers > 0) {
    admin_realtime::NetworkTotals linked;
    linked.servers = sample.linked_servers + 1;
    if (sample.network) {
      linked.users = sample.network->users;
      linked.files = sample.network->files;
      linked.bytes = sample.network->bytes;
      linked.users_peak = static_cast<std::uint64_t>(sample.network->peak_users);
      linked.files_peak = static_cast<std::uint64_t>(sample.network->peak_files);
      linked.bytes_peak = static_cast<std::uint64_t>(sample.network->peak_bytes);
    }
    figures.linked_network = std::move(linked);
  }
  return figures;
}

rt::Awaitable<admin_realtime::LiveFigures> read_live_figures(LiveStatisticsProvider provider) {
  const LiveStatisticsSample sample = co_await provider();
  co_return figures_of(sample);
}

// The start of today in local time, as Unix seconds; a day back when it cannot be told.
std::int64_t local_midnight(std::int64_t now) {
  const time_t at = static_cast<time_t>(now);
  struct tm local{};
  if (::localtime_r(&at, &local) == nullptr) return now - 86400;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const time_t midnight = ::mktime(&local);
  return midnight == static_cast<time_t>(-1) ? now - 86400 : static_cast<std::int64_t>(midnight);
}

}  // namespace

rt::Awaitable<lib::Realtime> start_realtime(runtime_bootstrap::OpenNapService service,
                                            std::shared_ptr<observability::ActivityCounters> activity,
                                            lib::ProcessMetrics sampler, lib::MetricWorker worker) {
  if (!sampler) co_return nullptr;
  auto statistics = std::make_shared<kpi_history::LiveStatistics>(std::move(activity), std::chrono::steady_clock::now());
  auto provider = runtime_bootstrap::periodic_tasks::live_statistics_provider(
      runtime_bootstrap::periodic_tasks::live_statistics_sources(
          service.context, std::make_shared<runtime_bootstrap::periodic_tasks::StatisticsPeaks>()));
  admin_realtime::RealtimeSources sources;
  sources.statistics = std::move(statistics);
  sources.figures = [provider] { return read_live_figures(provider); };
  sources.host_info = sampler->sampler.host_info;
  sources.samples = sampler->sampler.snapshots;
  sources.viewers = sampler->sampler.viewers;
  auto realtime = co_await admin_realtime::start_realtime_service(std::move(sources));
  if (!realtime) co_return nullptr;
  sampler->sampler.install_kpi_provider(realtime->minute_figures());
  if (worker) {
    auto rows = co_await worker->minute_rows_since(local_midnight(os_datetime::unix_time_now_seconds()));
    if (rows) {
      realtime->restore_kpi_history(*rows);
    } else {
      write_line("KORVANE_KPI_HISTORY_DEGRADED load error=" + std::string(metrics::metric_error_text(rows.error())));
    }
  }
  co_return realtime;
}

rt::Awaitable<void> stop_realtime(lib::Realtime realtime) {
  if (realtime) co_await realtime->stop();
}

}  // namespace korvane::main
