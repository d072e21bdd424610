#pragma once
// The records the console's dashboard receives: the realtime status (epoch, sequence, cadence
// and the dashboard snapshot with its hardware, level counts, activity, counters, process
// readings, traffic, disk and network totals) and the dashboard history (the stored series,
// then the activity series). Written only, as compact JSON in the keys' fixed order; a value
// that is not finite is null. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/observability/kpi_history/kpi_history.hpp"
#include "state/observability/kpi_history/live_statistics.hpp"
#include "state/observability/process_metrics/process_sampling.hpp"

namespace korvane::admin_realtime {

using kpi_history::MetricSeriesId;

struct SeriesPoint {
  std::string sampled_at_utc;
  std::optional<double> value;
  friend bool operator==(const SeriesPoint&, const SeriesPoint&) = default;
};

struct MetricSeries {
  MetricSeriesId id = MetricSeriesId::OnlineUsers;
  std::uint64_t expected_cadence_seconds = 60;
  std::vector<SeriesPoint> points;  // oldest first
};

struct DiskMetrics {
  std::optional<std::uint64_t> read_bytes_per_second;
  std::optional<std::uint64_t> write_bytes_per_second;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
};

struct NetworkShareRow {
  std::string name;
  std::uint64_t users = 0;
  bool local = false;
};

struct NetworkTotals {
  std::uint64_t servers = 0;
  std::optional<std::uint64_t> users;
  std::optional<std::uint64_t> files;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> capacity;
  std::optional<std::uint64_t> users_peak;
  std::optional<std::uint64_t> files_peak;
  std::optional<std::uint64_t> bytes_peak;
  std::vector<NetworkShareRow> shares;
};

struct DashboardSnapshot {
  std::optional<process_metrics::HostInfo> hardware;
  std::optional<std::array<std::uint64_t, 6>> online_users_by_level;
  std::optional<std::array<std::string, 6>> online_user_level_names;
  std::vector<MetricSeries> activity;  // left out when empty
  kpi_history::LiveStatisticsSnapshot counters;
  process_metrics::ProcessReading<double> cpu_percent =
      process_metrics::unsupported_reading<double>("initializing");
  process_metrics::ProcessReading<std::uint64_t> resident_memory_bytes =
      process_metrics::unsupported_reading<std::uint64_t>("initializing");
  std::uint64_t receive_bytes_per_second = 0;
  std::uint64_t transmit_bytes_per_second = 0;
  DiskMetrics disk;
  std::optional<NetworkTotals> linked_network;
  std::optional<NetworkTotals> guild_network;
  std::string sampled_at_utc;
};

struct RealtimeStatus {
  std::string epoch;  // lower-case hyphenated UUID
  std::uint64_t sequence = 0;
  std::uint64_t expected_cadence_seconds = 2;
  DashboardSnapshot snapshot;
};

std::string write_realtime_status(const RealtimeStatus& status);
// {"series":[...]}.
std::string write_dashboard_history(const std::vector<MetricSeries>& series);

// The time text of the records ("YYYY-MM-DDTHH:MM:SSZ"); 1970-01-01T00:00:00Z outside the
// four-digit years.
std::string record_time_text(std::int64_t unix_seconds);

}  // namespace korvane::admin_realtime
