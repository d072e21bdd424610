#include "state/observability/kpi_history/kpi_history.hpp"

#include "state/observability/metric_store/metric_sql.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::kpi_history {
namespace {

constexpr std::int64_t kDay = 86400;

std::optional<double> as_float(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace

std::string_view series_word(MetricSeriesId id) {
  switch (id) {
    case MetricSeriesId::OnlineUsers: return "online_users";
    case MetricSeriesId::CommittedFiles: return "committed_files";
    case MetricSeriesId::ConnectedLinks: return "connected_links";
    case MetricSeriesId::CpuPercent: return "cpu_percent";
    case MetricSeriesId::ResidentMemoryBytes: return "resident_memory_bytes";
    case MetricSeriesId::ReceiveBytesPerSecond: return "receive_bytes_per_second";
    case MetricSeriesId::TransmitBytesPerSecond: return "transmit_bytes_per_second";
    case MetricSeriesId::Searches: return "searches";
    case MetricSeriesId::Transfers: return "transfers";
    case MetricSeriesId::Browses: return "browses";
    case MetricSeriesId::DiskReadBytesPerSecond: return "disk_read_bytes_per_second";
    case MetricSeriesId::DiskWriteBytesPerSecond: return "disk_write_bytes_per_second";
    case MetricSeriesId::DiskFreeBytes: return "disk_free_bytes";
  }
  return "online_users";
}

KpiHistory::KpiHistory(std::size_t point_capacity) : capacity(point_capacity == 0 ? 1 : point_capacity) {
  for (std::size_t i = 0; i < kKpiSeriesCount; ++i) series[i].id = kKpiSeries[i];
}

void record_kpi_point(KpiHistory& history, std::int64_t at, const KpiSample& sample) {
  if (history.last_point && at < *history.last_point) return;
  auto time = db::format_utc_seconds(at);
  if (!time) return;
  const bool new_minute = !history.last_point ||
                          metrics::detail::floor_div(*history.last_point, 60) != metrics::detail::floor_div(at, 60);
  history.last_point = at;
  const std::int64_t cutoff = at - kDay;
  for (std::size_t i = 0; i < kKpiSeriesCount; ++i) {
    auto& points = history.series[i].points;
    while (!points.empty() && points.front().at < cutoff) points.pop_front();
    if (!points.empty()) {
      if (!new_minute) {
        points.back() = KpiPoint{sample[i], at, *time};
        continue;
      }
      if (points.size() >= history.capacity) points.pop_front();
    }
    points.push_back(KpiPoint{sample[i], at, *time});
  }
}

KpiSample kpi_sample_of(const metrics::MinuteRow& row) {
  const auto& a = row.activity;
  return KpiSample{a.online_users,
                   a.committed_files,
                   a.connected_links,
                   row.cpu_average,
                   row.memory_average,
                   a.receive_bytes_per_second,
                   a.transmit_bytes_per_second,
                   a.disk_read_bytes_per_second,
                   a.disk_write_bytes_per_second,
                   as_float(a.disk_free_bytes)};
}

void load_kpi_history(KpiHistory& history, const std::vector<metrics::MinuteRow>& rows) {
  for (const auto& row : rows) record_kpi_point(history, row.bucket_start, kpi_sample_of(row));
}

}  // namespace korvane::kpi_history
