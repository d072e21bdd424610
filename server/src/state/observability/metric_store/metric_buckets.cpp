#include "state/observability/metric_store/metric_buckets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "state/observability/metric_store/metric_sql.hpp"

namespace korvane::metrics {
namespace {

using detail::floor_div;
using detail::kLargestSigned;
using detail::MetricStatement;

constexpr std::string_view kInsertMinute =
    "INSERT INTO metric_buckets (bucket_start_utc, bucket_width_seconds, cpu_average, cpu_maximum, memory_average, "
    "memory_maximum, sample_count, online_users, committed_files, connected_links, receive_bytes_per_second, "
    "transmit_bytes_per_second, searches, transfers, browses, disk_read_bytes_per_second, "
    "disk_write_bytes_per_second, disk_free_bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18) ON CONFLICT(bucket_start_utc, bucket_width_seconds) DO NOTHING";

constexpr std::string_view kSelectMinuteRows =
    "SELECT bucket_start_utc,cpu_average,memory_average,online_users,committed_files,connected_links,"
    "receive_bytes_per_second,transmit_bytes_per_second,searches,transfers,browses,disk_read_bytes_per_second,"
    "disk_write_bytes_per_second,disk_free_bytes FROM metric_buckets WHERE bucket_width_seconds=60 AND "
    "bucket_start_utc>=?1 ORDER BY bucket_start_utc";

constexpr std::string_view kSelectSeriesWidth =
    "SELECT bucket_start_utc,bucket_width_seconds,cpu_average,cpu_maximum,memory_average,memory_maximum,"
    "sample_count FROM metric_buckets WHERE bucket_width_seconds=?1 AND bucket_start_utc>?2 AND "
    "bucket_start_utc<=?3 ORDER BY bucket_start_utc";

// floor((now - offset) / width) x width; none on overflow.
std::optional<std::int64_t> boundary(std::int64_t now, std::int64_t offset, std::int64_t width) {
  std::int64_t shifted = 0;
  if (__builtin_sub_overflow(now, offset, &shifted)) return std::nullopt;
  std::int64_t result = 0;
  if (__builtin_mul_overflow(floor_div(shifted, width), width, &result)) return std::nullopt;
  return result;
}

// start % width for a width that is_bucket_width accepts: constant divisors, so that the check
// of every row read costs no division.
std::int64_t remainder_in_width(std::int64_t start, std::int64_t width) {
  switch (width) {
    case kMinuteWidth: return start % kMinuteWidth;
    case kFiveMinuteWidth: return start % kFiveMinuteWidth;
    case kHalfHourWidth: return start % kHalfHourWidth;
    case kTwoHourWidth: return start % kTwoHourWidth;
    default: return start % width;
  }
}

// A counter column read back: negative values are absent.
std::optional<std::uint64_t> counter(std::optional<std::int64_t> stored) {
  if (!stored || *stored < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*stored);
}

std::expected<MinuteRow, MetricError> read_minute_row(const MetricStatement& statement) {
  MinuteRow row;
  auto start = statement.integer(0);
  auto cpu = statement.real(1);
  auto memory = statement.real(2);
  if (!start || !cpu || !memory) return std::unexpected(MetricError::StorageFailed);
  row.bucket_start = *start;
  row.cpu_average = *cpu;
  row.memory_average = *memory;
  std::optional<double>* reals[] = {&row.activity.online_users,
                                    &row.activity.committed_files,
                                    &row.activity.connected_links,
                                    &row.activity.receive_bytes_per_second,
                                    &row.activity.transmit_bytes_per_second};
  for (int i = 0; i < 5; ++i) {
    auto value = statement.optional_real(3 + i);
    if (!value) return std::unexpected(value.error());
    *reals[i] = *value;
  }
  std::optional<std::uint64_t>* counters[] = {&row.activity.searches, &row.activity.transfers,
                                              &row.activity.browses};
  for (int i = 0; i < 3; ++i) {
    auto value = statement.optional_integer(8 + i);
    if (!value) return std::unexpected(value.error());
    *counters[i] = counter(*value);
  }
  auto read_bytes = statement.optional_real(11);
  auto write_bytes = statement.optional_real(12);
  auto free_bytes = statement.optional_integer(13);
  if (!read_bytes || !write_bytes || !free_bytes) return std::unexpected(MetricError::StorageFailed);
  row.activity.disk_read_bytes_per_second = *read_bytes;
  row.activity.disk_write_bytes_per_second = *write_bytes;
  row.activity.disk_free_bytes = counter(*free_bytes);
  return row;
}

// The buckets of one width whose end lies in (lower, upper], appended to the points.
std::expected<void, MetricError> load_series_width(db::Connection& connection, std::int64_t width,
                                                   std::int64_t lower, std::int64_t upper,
                                                   std::vector<MetricPoint>& points) {
  if (lower >= upper) return {};
  std::int64_t after = 0;
  std::int64_t until = 0;
  if (__builtin_sub_overflow(lower, width, &after) || __builtin_sub_overflow(upper, width, &until)) {
    return std::unexpected(MetricError::ConstraintFailed);
  }
  // The caller holds the read transaction around every width of the range.
  auto statement = detail::prepare(connection, kSelectSeriesWidth);
  if (!statement) return std::unexpected(statement.error());
  for (auto bound : {statement->bind(1, width), statement->bind(2, after), statement->bind(3, until)}) {
    if (!bound) return bound;
  }
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return {};
    auto start = statement->integer(0);
    auto row_width = statement->integer(1);
    auto cpu_average = statement->real(2);
    auto cpu_maximum = statement->real(3);
    auto memory_average = statement->real(4);
    auto memory_maximum = statement->integer(5);
    auto sample_count = statement->integer(6);
    if (!start || !row_width || !cpu_average || !cpu_maximum || !memory_average || !memory_maximum ||
        !sample_count) {
      return std::unexpected(MetricError::StorageFailed);
    }
    if (!is_bucket_width(*row_width) || *memory_maximum < 0 || *sample_count < 1 ||
        !satisfies_bucket_invariants(*cpu_average, *cpu_maximum, *memory_average,
                                     static_cast<std::uint64_t>(*memory_maximum),
                                     static_cast<std::uint64_t>(*sample_count)) ||
        remainder_in_width(*start, *row_width) != 0) {
      return std::unexpected(MetricError::ConstraintFailed);
    }
    std::int64_t end = 0;
    if (__builtin_add_overflow(*start, *row_width, &end)) return std::unexpected(MetricError::ConstraintFailed);
    if (*row_width != width || end <= lower || end > upper) return std::unexpected(MetricError::StorageFailed);
    points.push_back(MetricPoint{*start, *row_width, *cpu_average, *cpu_maximum, *memory_average,
                                 static_cast<std::uint64_t>(*memory_maximum),
                                 static_cast<std::uint64_t>(*sample_count)});
  }
}

}  // namespace

bool is_bucket_width(std::int64_t width) {
  return width == kMinuteWidth || width == kFiveMinuteWidth || width == kHalfHourWidth || width == kTwoHourWidth;
}

bool satisfies_bucket_invariants(double cpu_average, double cpu_maximum, double memory_average,
                                 std::uint64_t memory_maximum, std::uint64_t sample_count) {
  if (sample_count < 1 || sample_count > kLargestSigned || memory_maximum > kLargestSigned) return false;
  if (!std::isfinite(cpu_average) || !std::isfinite(cpu_maximum) || cpu_average < 0 || cpu_average > cpu_maximum) {
    return false;
  }
  return std::isfinite(memory_average) && memory_average >= 0 &&
         memory_average <= static_cast<double>(memory_maximum);
}

std::int64_t range_span_seconds(StatisticsRange range) {
  switch (range) {
    case StatisticsRange::Day: return 86400;
    case StatisticsRange::Week: return 604800;
    case StatisticsRange::Month: return 2592000;
    case StatisticsRange::Quarter: return 7776000;
  }
  return 86400;
}

std::string_view range_text(StatisticsRange range) {
  switch (range) {
    case StatisticsRange::Day: return "24h";
    case StatisticsRange::Week: return "7d";
    case StatisticsRange::Month: return "30d";
    case StatisticsRange::Quarter: return "90d";
  }
  return "24h";
}

std::optional<RollupBoundaries> rollup_boundaries(std::int64_t now) {
  const auto five = boundary(now, 86400, kFiveMinuteWidth);
  const auto half = boundary(now, 604800, kHalfHourWidth);
  const auto two = boundary(now, 2592000, kTwoHourWidth);
  if (!five || !half || !two) return std::nullopt;
  return RollupBoundaries{*five, *half, *two};
}

std::expected<MinuteOutcome, MetricError> insert_completed_minute(db::Connection& connection,
                                                                  const MetricBucket& bucket,
                                                                  const MinuteActivity& activity) {
  for (const auto& value : {activity.searches, activity.transfers, activity.browses, activity.disk_free_bytes}) {
    if (value && *value > kLargestSigned) return std::unexpected(MetricError::ConstraintFailed);
  }
  if (bucket.memory_maximum > kLargestSigned || bucket.sample_count > kLargestSigned) {
    return std::unexpected(MetricError::ConstraintFailed);
  }
  return detail::in_transaction(connection, "BEGIN DEFERRED", [&]() -> std::expected<MinuteOutcome, MetricError> {
    auto statement = detail::prepare(connection, kInsertMinute);
    if (!statement) return std::unexpected(statement.error());
    auto& s = *statement;
    const std::expected<void, MetricError> bound[] = {
        s.bind(1, bucket.bucket_start),
        s.bind(2, bucket.width),
        s.bind(3, bucket.cpu_average),
        s.bind(4, bucket.cpu_maximum),
        s.bind(5, bucket.memory_average),
        s.bind(6, static_cast<std::int64_t>(bucket.memory_maximum)),
        s.bind(7, static_cast<std::int64_t>(bucket.sample_count)),
        s.bind_optional(8, activity.online_users),
        s.bind_optional(9, activity.committed_files),
        s.bind_optional(10, activity.connected_links),
        s.bind_optional(11, activity.receive_bytes_per_second),
        s.bind_optional(12, activity.transmit_bytes_per_second),
        s.bind_optional(13, activity.searches),
        s.bind_optional(14, activity.transfers),
        s.bind_optional(15, activity.browses),
        s.bind_optional(16, activity.disk_read_bytes_per_second),
        s.bind_optional(17, activity.disk_write_bytes_per_second),
        s.bind_optional(18, activity.disk_free_bytes),
    };
    for (const auto& one : bound) {
      if (!one) return std::unexpected(one.error());
    }
    auto changed = s.run();
    if (!changed) return std::unexpected(changed.error());
    return MinuteOutcome{*changed == 1 ? MinuteOutcomeKind::Inserted : MinuteOutcomeKind::Duplicate,
                         bucket.bucket_start};
  });
}

std::expected<std::vector<MinuteRow>, MetricError> load_minute_rows_since(db::Connection& connection,
                                                                          std::int64_t since) {
  auto statement = detail::prepare(connection, kSelectMinuteRows);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, since); !bound) return std::unexpected(bound.error());
  std::vector<MinuteRow> rows;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return rows;
    auto row = read_minute_row(*statement);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

std::expected<std::vector<MetricPoint>, MetricError> load_metric_series(db::Connection& connection,
                                                                        StatisticsRange range, std::int64_t now,
                                                                        std::uint32_t retention_days) {
  std::int64_t by_range = 0;
  const auto by_retention = detail::minus_days(now, retention_days);
  const auto bounds = rollup_boundaries(now);
  if (__builtin_sub_overflow(now, range_span_seconds(range), &by_range) || !by_retention || !bounds) {
    return std::unexpected(MetricError::ConstraintFailed);
  }
  const std::int64_t from = std::max(by_range, *by_retention);
  struct Window {
    std::int64_t width;
    std::int64_t lower;
    std::int64_t upper;
  };
  std::vector<Window> windows;
  switch (range) {
    case StatisticsRange::Day:
      windows = {{kMinuteWidth, from, now}};
      break;
    case StatisticsRange::Week:
      windows = {{kFiveMinuteWidth, from, bounds->five_minute},
                 {kMinuteWidth, std::max(from, bounds->five_minute), now}};
      break;
    case StatisticsRange::Month:
      windows = {{kHalfHourWidth, from, bounds->half_hour},
                 {kFiveMinuteWidth, std::max(from, bounds->half_hour), bounds->five_minute},
                 {kMinuteWidth, std::max(from, bounds->five_minute), now}};
      break;
    case StatisticsRange::Quarter:
      windows = {{kTwoHourWidth, from, bounds->two_hour},
                 {kHalfHourWidth, std::max(from, bounds->two_hour), bounds->half_hour},
                 {kFiveMinuteWidth, std::max(from, bounds->half_hour), bounds->five_minute},
                 {kMinuteWidth, std::max(from, bounds->five_minute), now}};
      break;
  }
  std::vector<MetricPoint> points;
  std::size_t most = 0;  // one bucket per width of each window at most
  for (const auto& window : windows) {
    if (window.lower < window.upper) most += static_cast<std::size_t>((window.upper - window.lower) / window.width + 1);
  }
  points.reserve(std::min<std::size_t>(most, 1 << 16));
  // One read transaction for every width: the range is read as of one moment, and the
  // transaction is begun and committed once.
  auto loaded = detail::in_transaction(connection, "BEGIN DEFERRED", [&]() -> std::expected<void, MetricError> {
    for (const auto& window : windows) {
      if (auto one = load_series_width(connection, window.width, window.lower, window.upper, points); !one) return one;
    }
    return {};
  });
  if (!loaded) return std::unexpected(loaded.error());
  // The windows are read oldest first, so the points are usually in order already.
  const auto by_start = [](const MetricPoint& a, const MetricPoint& b) { return a.bucket_start < b.bucket_start; };
  if (!std::is_sorted(points.begin(), points.end(), by_start)) std::stable_sort(points.begin(), points.end(), by_start);
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].bucket_start <= points[i - 1].bucket_start) return std::unexpected(MetricError::StorageFailed);
  }
  return points;
}

}  // namespace korvane::metrics
