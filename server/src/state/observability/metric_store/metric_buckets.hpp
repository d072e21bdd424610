#pragma once
// The metric_buckets table of main.sqlite as the metric worker uses it: one row per bucket of
// 60, 300, 1800 or 7200 seconds with CPU and memory aggregates (and, for one-minute rows, eleven
// activity values), the invariants every stored bucket obeys, and the three store operations:
// storing a completed minute, reading the one-minute rows of a period and reading the dashboard
// series of a range. Run on the metric worker's connection only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "state/observability/metric_store/metric_error.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::metrics {

inline constexpr std::int64_t kMinuteWidth = 60;
inline constexpr std::int64_t kFiveMinuteWidth = 300;
inline constexpr std::int64_t kHalfHourWidth = 1800;
inline constexpr std::int64_t kTwoHourWidth = 7200;

bool is_bucket_width(std::int64_t width);

// The base fields of a row; also one point of the dashboard series.
struct MetricBucket {
  std::int64_t bucket_start = 0;
  std::int64_t width = 0;
  double cpu_average = 0;
  double cpu_maximum = 0;
  double memory_average = 0;
  std::uint64_t memory_maximum = 0;
  std::uint64_t sample_count = 0;
  friend bool operator==(const MetricBucket&, const MetricBucket&) = default;
};
using MetricPoint = MetricBucket;

// Sample count at least 1 and memory maximum a signed 64-bit value; cpu average finite, not
// negative and not above a finite cpu maximum; memory average finite, not negative and not
// above the memory maximum.
bool satisfies_bucket_invariants(double cpu_average, double cpu_maximum, double memory_average,
                                 std::uint64_t memory_maximum, std::uint64_t sample_count);

// The eleven activity values of a one-minute row, in table order.
struct MinuteActivity {
  std::optional<double> online_users;
  std::optional<double> committed_files;
  std::optional<double> connected_links;
  std::optional<double> receive_bytes_per_second;
  std::optional<double> transmit_bytes_per_second;
  std::optional<std::uint64_t> searches;
  std::optional<std::uint64_t> transfers;
  std::optional<std::uint64_t> browses;
  std::optional<double> disk_read_bytes_per_second;
  std::optional<double> disk_write_bytes_per_second;
  std::optional<std::uint64_t> disk_free_bytes;
  friend bool operator==(const MinuteActivity&, const MinuteActivity&) = default;
};

// One row of load_minute_rows_since. A negative stored counter reads back as absent.
struct MinuteRow {
  std::int64_t bucket_start = 0;
  double cpu_average = 0;
  double memory_average = 0;
  MinuteActivity activity;
  friend bool operator==(const MinuteRow&, const MinuteRow&) = default;
};

enum class MinuteOutcomeKind : std::uint8_t { Inserted, Duplicate };
struct MinuteOutcome {
  MinuteOutcomeKind kind = MinuteOutcomeKind::Inserted;
  std::int64_t bucket_start = 0;
  friend bool operator==(const MinuteOutcome&, const MinuteOutcome&) = default;
};

enum class StatisticsRange : std::uint8_t { Day, Week, Month, Quarter };
std::int64_t range_span_seconds(StatisticsRange range);
// "24h", "7d", "30d", "90d".
std::string_view range_text(StatisticsRange range);

// The rollup boundaries for a time: one-minute buckets ending at or before the five-minute one
// are rolled up into 300-second buckets, and so on. None on overflow.
struct RollupBoundaries {
  std::int64_t five_minute = 0;
  std::int64_t half_hour = 0;
  std::int64_t two_hour = 0;
  friend bool operator==(const RollupBoundaries&, const RollupBoundaries&) = default;
};
std::optional<RollupBoundaries> rollup_boundaries(std::int64_t now);

// Stores the one-minute bucket with its activity values; Duplicate (nothing changed) when a row
// for that minute exists.
[[nodiscard]] std::expected<MinuteOutcome, MetricError> insert_completed_minute(db::Connection& connection,
                                                                                const MetricBucket& bucket,
                                                                                const MinuteActivity& activity);

// The one-minute rows starting at or after `since`, oldest first.
[[nodiscard]] std::expected<std::vector<MinuteRow>, MetricError> load_minute_rows_since(db::Connection& connection,
                                                                                        std::int64_t since);

// The points covering the range at `now` (limited by the retention), oldest first, each width
// read where its buckets still live.
[[nodiscard]] std::expected<std::vector<MetricPoint>, MetricError> load_metric_series(db::Connection& connection,
                                                                                      StatisticsRange range,
                                                                                      std::int64_t now,
                                                                                      std::uint32_t retention_days);

}  // namespace korvane::metrics
