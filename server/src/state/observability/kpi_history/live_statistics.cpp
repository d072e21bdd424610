#include "state/observability/kpi_history/live_statistics.hpp"

#include <limits>
#include <mutex>

#include "state/observability/kpi_history/activity_series.hpp"

namespace korvane::kpi_history {
namespace {

using observability::Activity;

void raise_peak(std::atomic<std::uint64_t>& peak, std::uint64_t value) {
  std::uint64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

void set_committed_bytes_sample(LiveStatistics& statistics, std::optional<std::uint64_t> bytes) {
  std::unique_lock lock(statistics.committed_bytes_lock);
  statistics.committed_bytes = bytes;
}

void set_online_users(LiveStatistics& statistics, std::uint64_t users) {
  statistics.online_users.store(users, std::memory_order_relaxed);
  if (statistics.counters) raise_peak(statistics.counters->online_users_peak, users);
}

void set_committed_files(LiveStatistics& statistics, std::uint64_t files) {
  statistics.files->committed.store(files, std::memory_order_relaxed);
  raise_peak(statistics.files->peak, files);
}

std::uint64_t activity_since_start(const observability::ActivityCounter& counter) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(counter.total.load(std::memory_order_relaxed),
                             counter.current.load(std::memory_order_relaxed), &total)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return total;
}

LiveStatisticsSnapshot snapshot_live_statistics(const LiveStatistics& statistics,
                                                std::chrono::steady_clock::time_point now) {
  LiveStatisticsSnapshot out;
  if (statistics.capacity_provider) {
    out.user_capacity = statistics.capacity_provider->user_capacity();
  } else if (const auto configured = statistics.configured_capacity.load(std::memory_order_relaxed); configured != 0) {
    out.user_capacity = configured;
  }
  std::shared_lock lock(statistics.committed_bytes_lock);
  out.committed_bytes = statistics.committed_bytes;
  out.online_users = statistics.online_users.load(std::memory_order_relaxed);
  out.connected_links = statistics.connected_links.load(std::memory_order_relaxed);
  out.committed_files = statistics.files->committed.load(std::memory_order_relaxed);
  out.committed_files_peak = statistics.files->peak.load(std::memory_order_relaxed);
  if (auto* counters = statistics.counters.get()) {
    auto& c = *counters;
    out.online_users_peak = c.online_users_peak.load(std::memory_order_relaxed);
    out.received_bytes_since_start = activity_since_start(c[Activity::ReceivedBytes]);
    out.transmitted_bytes_since_start = activity_since_start(c[Activity::TransmittedBytes]);
    out.received_bytes_last_minute = c[Activity::ReceivedBytes].last_minute.load(std::memory_order_relaxed);
    out.transmitted_bytes_last_minute = c[Activity::TransmittedBytes].last_minute.load(std::memory_order_relaxed);
    out.logins_last_minute = c[Activity::Logins].last_minute.load(std::memory_order_relaxed);
    out.searches_last_minute = c[Activity::Searches].last_minute.load(std::memory_order_relaxed);
    out.browses_last_minute = c[Activity::Browses].last_minute.load(std::memory_order_relaxed);
    out.transfers_last_minute = c[Activity::Transfers].last_minute.load(std::memory_order_relaxed);
    out.logins_last_day = activity_last_day(c[Activity::Logins]);
    out.searches_last_day = activity_last_day(c[Activity::Searches]);
    out.browses_last_day = activity_last_day(c[Activity::Browses]);
    out.transfers_last_day = activity_last_day(c[Activity::Transfers]);
    out.logins_since_start = activity_since_start(c[Activity::Logins]);
    out.searches_since_start = activity_since_start(c[Activity::Searches]);
    out.transfers_since_start = activity_since_start(c[Activity::Transfers]);
  }
  const auto elapsed = now - statistics.started;
  out.uptime_seconds =
      elapsed.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())
                          : 0;
  return out;
}

}  // namespace korvane::kpi_history
