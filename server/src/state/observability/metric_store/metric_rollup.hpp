#pragma once
// One rollup step of the metric history: the oldest finer buckets below a boundary combined
// into one wider bucket (merged into it when it exists), written and removed, one target bucket
// per transaction; and the sample-weighted merge of two bucket aggregates it rests on. Run by the
// maintenance pass on the metric worker's connection.

#include <cstdint>
#include <expected>

#include "state/observability/metric_store/metric_error.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::metrics {

// (60, 300), (300, 1800) and (1800, 7200) are the only valid pairs; the boundary is a multiple
// of the target width.
struct RollupStep {
  std::int64_t source_width = 0;
  std::int64_t target_width = 0;
  std::int64_t boundary = 0;
};

struct BucketAggregate {
  double cpu_average = 0;
  double cpu_maximum = 0;
  double memory_average = 0;
  std::uint64_t memory_maximum = 0;
  std::uint64_t sample_count = 0;
  friend bool operator==(const BucketAggregate&, const BucketAggregate&) = default;
};

enum class MergeFailure : std::uint8_t { InvalidInput, Arithmetic };

// Averages weighted by sample count, maxima as maxima, counts added.
[[nodiscard]] std::expected<BucketAggregate, MergeFailure> merge_bucket_aggregates(const BucketAggregate& a,
                                                                                   const BucketAggregate& b);

struct RollupCounts {
  std::uint64_t targets_written = 0;
  std::uint64_t sources_consumed = 0;
  friend bool operator==(const RollupCounts&, const RollupCounts&) = default;
};

// Writes at most `most_targets` target buckets, each completed below the boundary.
[[nodiscard]] std::expected<RollupCounts, MetricError> rollup_metric_buckets(db::Connection& connection,
                                                                             const RollupStep& step,
                                                                             std::uint64_t most_targets);

}  // namespace korvane::metrics
