#pragma once
// The KPI history the admin console's dashboard draws the last day's trends from: ten series,
// each a ring of at most `capacity` points, at most one per minute (a later point of the same
// minute replaces the newest), none older than a day before the newest point. The console adds
// a point each time it refreshes its figures; at start the history is refilled from the stored
// one-minute buckets. The caller holds the history's lock around every call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/observability/metric_store/metric_buckets.hpp"

namespace korvane::kpi_history {

// The dashboard's series identifiers, by code.
enum class MetricSeriesId : std::uint8_t {
  OnlineUsers = 0,
  CommittedFiles = 1,
  ConnectedLinks = 2,
  CpuPercent = 3,
  ResidentMemoryBytes = 4,
  ReceiveBytesPerSecond = 5,
  TransmitBytesPerSecond = 6,
  Searches = 7,
  Transfers = 8,
  Browses = 9,
  DiskReadBytesPerSecond = 10,
  DiskWriteBytesPerSecond = 11,
  DiskFreeBytes = 12,
};
// "online_users", "committed_files", ... "disk_free_bytes".
std::string_view series_word(MetricSeriesId id);

inline constexpr std::size_t kKpiSeriesCount = 10;
// The history's series in order (searches, transfers and browses live in the activity rings).
inline constexpr std::array<MetricSeriesId, kKpiSeriesCount> kKpiSeries = {
    MetricSeriesId::OnlineUsers,           MetricSeriesId::CommittedFiles,
    MetricSeriesId::ConnectedLinks,        MetricSeriesId::CpuPercent,
    MetricSeriesId::ResidentMemoryBytes,   MetricSeriesId::ReceiveBytesPerSecond,
    MetricSeriesId::TransmitBytesPerSecond, MetricSeriesId::DiskReadBytesPerSecond,
    MetricSeriesId::DiskWriteBytesPerSecond, MetricSeriesId::DiskFreeBytes};

struct KpiPoint {
  std::optional<double> value;
  std::int64_t at = 0;  // Unix seconds
  std::string time;     // the same instant as "YYYY-MM-DDTHH:MM:SSZ"
  friend bool operator==(const KpiPoint&, const KpiPoint&) = default;
};

struct KpiSeries {
  MetricSeriesId id;
  std::deque<KpiPoint> points;  // oldest first
};

// One value per series, in the order of kKpiSeries.
using KpiSample = std::array<std::optional<double>, kKpiSeriesCount>;

struct KpiHistory {
  explicit KpiHistory(std::size_t point_capacity = 1440);
  std::optional<std::int64_t> last_point;
  std::array<KpiSeries, kKpiSeriesCount> series;
  std::size_t capacity;
  std::uint64_t expected_cadence_seconds = 60;
};

// Adds the point (ignored when it is earlier than the last one accepted, or its time cannot be
// written).
void record_kpi_point(KpiHistory& history, std::int64_t at, const KpiSample& sample);

// The sample a stored one-minute row gives (cpu and memory averages always present).
KpiSample kpi_sample_of(const metrics::MinuteRow& row);

// Refills the history with one point per row, in their order.
void load_kpi_history(KpiHistory& history, const std::vector<metrics::MinuteRow>& rows);

}  // namespace korvane::kpi_history
