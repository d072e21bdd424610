#include "state/observability/metric_store/metric_rollup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "state/observability/metric_store/metric_buckets.hpp"
#include "state/observability/metric_store/metric_sql.hpp"

namespace korvane::metrics {
namespace {

using detail::kLargestSigned;
using detail::MetricStatement;

constexpr std::string_view kOldestSource =
    "SELECT MIN(bucket_start_utc) FROM metric_buckets WHERE bucket_width_seconds=?1 AND bucket_start_utc<?2";
constexpr std::string_view kReadSources =
    "SELECT cpu_average,cpu_maximum,memory_average,memory_maximum,sample_count FROM metric_buckets WHERE "
    "bucket_width_seconds=?1 AND bucket_start_utc>=?2 AND bucket_start_utc<?3 ORDER BY bucket_start_utc";
constexpr std::string_view kReadTarget =
    "SELECT cpu_average,cpu_maximum,memory_average,memory_maximum,sample_count FROM metric_buckets WHERE "
    "bucket_start_utc=?1 AND bucket_width_seconds=?2";
constexpr std::string_view kWriteTarget =
    "INSERT INTO metric_buckets (bucket_start_utc,bucket_width_seconds,cpu_average,cpu_maximum,memory_average,"
    "memory_maximum,sample_count) VALUES (?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(bucket_start_utc,bucket_width_seconds) "
    "DO UPDATE SET cpu_average=excluded.cpu_average,cpu_maximum=excluded.cpu_maximum,"
    "memory_average=excluded.memory_average,memory_maximum=excluded.memory_maximum,"
    "sample_count=excluded.sample_count";
constexpr std::string_view kDeleteSources =
    "DELETE FROM metric_buckets WHERE bucket_width_seconds=?1 AND bucket_start_utc>=?2 AND bucket_start_utc<?3";

bool valid_pair(const RollupStep& step) {
  return (step.source_width == kMinuteWidth && step.target_width == kFiveMinuteWidth) ||
         (step.source_width == kFiveMinuteWidth && step.target_width == kHalfHourWidth) ||
         (step.source_width == kHalfHourWidth && step.target_width == kTwoHourWidth);
}

bool valid(const BucketAggregate& a) {
  return satisfies_bucket_invariants(a.cpu_average, a.cpu_maximum, a.memory_average, a.memory_maximum,
                                     a.sample_count);
}

// The aggregate of the current row, which must be a valid one (ConstraintFailed otherwise).
std::expected<BucketAggregate, MetricError> read_aggregate(const MetricStatement& statement) {
  auto cpu_average = statement.real(0);
  auto cpu_maximum = statement.real(1);
  auto memory_average = statement.real(2);
  auto memory_maximum = statement.integer(3);
  auto sample_count = statement.integer(4);
  if (!cpu_average || !cpu_maximum || !memory_average || !memory_maximum || !sample_count) {
    return std::unexpected(MetricError::StorageFailed);
  }
  if (*memory_maximum < 0 || *sample_count < 1) return std::unexpected(MetricError::ConstraintFailed);
  BucketAggregate aggregate{*cpu_average, *cpu_maximum, *memory_average,
                            static_cast<std::uint64_t>(*memory_maximum), static_cast<std::uint64_t>(*sample_count)};
  if (!valid(aggregate)) return std::unexpected(MetricError::ConstraintFailed);
  return aggregate;
}

std::expected<void, MetricError> bind_all(MetricStatement& statement, std::int64_t a, std::int64_t b) {
  if (auto one = statement.bind(1, a); !one) return one;
  return statement.bind(2, b);
}

std::expected<void, MetricError> bind_all(MetricStatement& statement, std::int64_t a, std::int64_t b,
                                          std::int64_t c) {
  if (auto two = bind_all(statement, a, b); !two) return two;
  return statement.bind(3, c);
}

// One target bucket in one immediate transaction: written (true) or nothing left below the
// boundary (false, rolled back).
std::expected<bool, MetricError> rollup_one_target(db::Connection& connection, const RollupStep& step,
                                                   RollupCounts& counts) {
  if (auto begun = detail::execute(connection, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto body = [&]() -> std::expected<bool, MetricError> {
    auto oldest_query = detail::prepare(connection, kOldestSource);
    if (!oldest_query) return std::unexpected(oldest_query.error());
    if (auto bound = bind_all(*oldest_query, step.source_width, step.boundary); !bound) {
      return std::unexpected(bound.error());
    }
    auto stepped = oldest_query->step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) return std::unexpected(MetricError::StorageFailed);
    auto oldest = oldest_query->optional_integer(0);
    if (!oldest) return std::unexpected(oldest.error());
    if (!*oldest) return false;
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (__builtin_mul_overflow(detail::floor_div(**oldest, step.target_width), step.target_width, &start) ||
        __builtin_add_overflow(start, step.target_width, &end)) {
      return std::unexpected(MetricError::ConstraintFailed);
    }
    if (end > step.boundary) return false;

    auto sources = detail::prepare(connection, kReadSources);
    if (!sources) return std::unexpected(sources.error());
    if (auto bound = bind_all(*sources, step.source_width, start, end); !bound) return std::unexpected(bound.error());
    std::optional<BucketAggregate> folded;
    std::uint64_t rows = 0;
    for (;;) {
      auto has_row = sources->step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) break;
      auto aggregate = read_aggregate(*sources);
      if (!aggregate) return std::unexpected(aggregate.error());
      ++rows;
      if (!folded) {
        folded = *aggregate;
        continue;
      }
      auto merged = merge_bucket_aggregates(*folded, *aggregate);
      if (!merged) return std::unexpected(MetricError::ConstraintFailed);
      folded = *merged;
    }
    if (!folded) return std::unexpected(MetricError::StorageFailed);

    auto target = detail::prepare(connection, kReadTarget);
    if (!target) return std::unexpected(target.error());
    if (auto bound = bind_all(*target, start, step.target_width); !bound) return std::unexpected(bound.error());
    auto has_target = target->step();
    if (!has_target) return std::unexpected(has_target.error());
    if (*has_target) {
      auto existing = read_aggregate(*target);
      if (!existing) return std::unexpected(existing.error());
      auto merged = merge_bucket_aggregates(*existing, *folded);
      if (!merged) return std::unexpected(MetricError::ConstraintFailed);
      folded = *merged;
    }
    if (folded->memory_maximum > kLargestSigned || folded->sample_count > kLargestSigned) {
      return std::unexpected(MetricError::ConstraintFailed);
    }

    auto write = detail::prepare(connection, kWriteTarget);
    if (!write) return std::unexpected(write.error());
    const std::expected<void, MetricError> bound[] = {
        write->bind(1, start),
        write->bind(2, step.target_width),
        write->bind(3, folded->cpu_average),
        write->bind(4, folded->cpu_maximum),
        write->bind(5, folded->memory_average),
        write->bind(6, static_cast<std::int64_t>(folded->memory_maximum)),
        write->bind(7, static_cast<std::int64_t>(folded->sample_count)),
    };
    for (const auto& one : bound) {
      if (!one) return std::unexpected(one.error());
    }
    if (auto written = write->run(); !written) return std::unexpected(written.error());

    auto remove = detail::prepare(connection, kDeleteSources);
    if (!remove) return std::unexpected(remove.error());
    if (auto bound_delete = bind_all(*remove, step.source_width, start, end); !bound_delete) {
      return std::unexpected(bound_delete.error());
    }
    auto deleted = remove->run();
    if (!deleted) return std::unexpected(deleted.error());
    if (*deleted < 0 || static_cast<std::uint64_t>(*deleted) != rows) {
      return std::unexpected(MetricError::StorageFailed);
    }
    if (counts.targets_written == std::numeric_limits<std::uint64_t>::max() ||
        __builtin_add_overflow(counts.sources_consumed, rows, &counts.sources_consumed)) {
      return std::unexpected(MetricError::StorageFailed);
    }
    ++counts.targets_written;
    return true;
  };
  auto outcome = body();
  if (outcome && *outcome) {
    if (auto committed = detail::execute(connection, "COMMIT"); !committed) outcome = std::unexpected(committed.error());
  }
  // Nothing to do, or a failure: the transaction goes.
  db::rollback_if_in_transaction(connection);
  return outcome;
}

}  // namespace

std::expected<BucketAggregate, MergeFailure> merge_bucket_aggregates(const BucketAggregate& a,
                                                                     const BucketAggregate& b) {
  if (!valid(a) || !valid(b)) return std::unexpected(MergeFailure::InvalidInput);
  std::uint64_t count = 0;
  if (__builtin_add_overflow(a.sample_count, b.sample_count, &count) || count > kLargestSigned) {
    return std::unexpected(MergeFailure::Arithmetic);
  }
  const double a_count = static_cast<double>(a.sample_count);
  const double b_count = static_cast<double>(b.sample_count);
  const double total = static_cast<double>(count);
  const auto weighted = [&](double a_value, double b_value) -> std::optional<double> {
    const double b_part = b_value * b_count;
    const double a_part = a_value * a_count;
    const double sum = b_part + a_part;
    const double mean = sum / total;
    if (!std::isfinite(b_part) || !std::isfinite(a_part) || !std::isfinite(sum) || !std::isfinite(mean)) {
      return std::nullopt;
    }
    // A weighted mean lies between the two means; rounding can push it one step past them (and
    // past the maximum it equals), which would refuse the merged bucket forever.
    return std::clamp(mean, std::min(a_value, b_value), std::max(a_value, b_value));
  };
  const auto cpu = weighted(a.cpu_average, b.cpu_average);
  const auto memory = weighted(a.memory_average, b.memory_average);
  if (!cpu || !memory) return std::unexpected(MergeFailure::Arithmetic);
  BucketAggregate merged{*cpu, std::max(a.cpu_maximum, b.cpu_maximum), *memory,
                         std::max(a.memory_maximum, b.memory_maximum), count};
  if (merged.cpu_average < 0 || merged.cpu_average > merged.cpu_maximum || merged.memory_average < 0 ||
      merged.memory_average > static_cast<double>(merged.memory_maximum)) {
    return std::unexpected(MergeFailure::InvalidInput);
  }
  return merged;
}

std::expected<RollupCounts, MetricError> rollup_metric_buckets(db::Connection& connection, const RollupStep& step,
                                                               std::uint64_t most_targets) {
  if (!valid_pair(step)) return std::unexpected(MetricError::ConstraintFailed);
  RollupCounts counts;
  while (counts.targets_written < most_targets) {
    auto written = rollup_one_target(connection, step, counts);
    if (!written) return std::unexpected(written.error());
    if (!*written) break;
  }
  return counts;
}

}  // namespace korvane::metrics
