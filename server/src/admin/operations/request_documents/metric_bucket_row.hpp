#pragma once
// MetricBucketRow: one bucket of the dashboard's metric history as the admin API writes it.
// Written by the dashboard's metric routes.

#include <cstdint>
#include <expected>
#include <string>

#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::admin {

struct MetricBucketRow {
  std::int64_t bucket_start_utc = 0;  // Unix seconds
  std::int64_t bucket_width_seconds = 0;
  double cpu_average = 0;
  double cpu_maximum = 0;
  double memory_average = 0;
  std::uint64_t memory_maximum = 0;
  std::uint64_t sample_count = 0;
  friend bool operator==(const MetricBucketRow&, const MetricBucketRow&) = default;
};
const json::RecordSpec& record_spec(const MetricBucketRow*);

// {"bucketStartUtc":…,"bucketWidthSeconds":…,"cpuAverage":…,"cpuMaximum":…,"memoryAverage":…,
// "memoryMaximum":…,"sampleCount":…}; a number that is not finite is written as null.
[[nodiscard]] std::expected<std::string, json::WriteError> serialize_metric_bucket_row(
    const MetricBucketRow& row);

}  // namespace korvane::admin
