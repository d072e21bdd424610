#pragma once
// The live figures the dashboard's counters show: users online, capacity, committed shares,
// linked servers and the activity counters' last minute, last day and since start. The parts
// that see the figures set them (atomics, no lock); the committed-bytes sample is replaced as a
// whole under a reader-writer lock. A snapshot reads the figures one after another, so it is
// not one atomic view.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "state/observability/counters/activity_counters.hpp"

namespace korvane::kpi_history {

// The dynamic user capacity; when installed it wins over the configured one.
class CapacityProvider {
 public:
  virtual ~CapacityProvider() = default;
  virtual std::uint64_t user_capacity() const = 0;
};

struct FileCounts {
  std::atomic<std::uint64_t> committed{0};
  std::atomic<std::uint64_t> peak{0};
};

struct LiveStatistics {
  LiveStatistics(std::shared_ptr<observability::ActivityCounters> activity,
                 std::chrono::steady_clock::time_point started_at)
      : counters(std::move(activity)), started(started_at) {}

  mutable std::shared_mutex committed_bytes_lock;
  std::optional<std::uint64_t> committed_bytes;  // under committed_bytes_lock
  std::shared_ptr<const CapacityProvider> capacity_provider;  // set before the holder is shared
  std::atomic<std::uint64_t> online_users{0};
  std::atomic<std::uint64_t> configured_capacity{0};  // 0: none
  std::atomic<std::uint64_t> connected_links{0};
  std::shared_ptr<FileCounts> files = std::make_shared<FileCounts>();
  std::shared_ptr<observability::ActivityCounters> counters;
  std::chrono::steady_clock::time_point started;
};

void set_committed_bytes_sample(LiveStatistics& statistics, std::optional<std::uint64_t> bytes);
// Each raises its peak when the new figure is above it.
void set_online_users(LiveStatistics& statistics, std::uint64_t users);
void set_committed_files(LiveStatistics& statistics, std::uint64_t files);

// The counters as the dashboard receives them, in its key order.
struct LiveStatisticsSnapshot {
  std::uint64_t online_users = 0;
  std::optional<std::uint64_t> user_capacity;
  std::uint64_t committed_files = 0;
  std::optional<std::uint64_t> committed_bytes;
  std::uint64_t connected_links = 0;
  std::uint64_t received_bytes_since_start = 0;
  std::uint64_t transmitted_bytes_since_start = 0;
  std::uint64_t online_users_peak = 0;
  std::uint64_t committed_files_peak = 0;
  std::uint64_t received_bytes_last_minute = 0;
  std::uint64_t transmitted_bytes_last_minute = 0;
  std::uint64_t logins_last_minute = 0;
  std::uint64_t searches_last_minute = 0;
  std::uint64_t browses_last_minute = 0;
  std::uint64_t transfers_last_minute = 0;
  std::uint64_t logins_last_day = 0;
  std::uint64_t searches_last_day = 0;
  std::uint64_t browses_last_day = 0;
  std::uint64_t transfers_last_day = 0;
  std::uint64_t logins_since_start = 0;
  std::uint64_t searches_since_start = 0;
  std::uint64_t transfers_since_start = 0;
  std::uint64_t uptime_seconds = 0;
  friend bool operator==(const LiveStatisticsSnapshot&, const LiveStatisticsSnapshot&) = default;
};

// Sums saturate at the largest 64-bit value.
LiveStatisticsSnapshot snapshot_live_statistics(const LiveStatistics& statistics,
                                                std::chrono::steady_clock::time_point now);

// The count since start of one counter: its completed total plus the minute in progress.
std::uint64_t activity_since_start(const observability::ActivityCounter& counter);

}  // namespace korvane::kpi_history
