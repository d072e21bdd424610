#pragma once
// The server's activity counters: one per counted activity (bytes received and sent, logins,
// searches, browses, transfers), each counting the minute in progress, keeping the last
// completed minute, the total since start and one day of per-minute history. The counting
// sites add to `current` from any thread; the minute roll-over moves it into the rest.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "rt/sync/sync.hpp"

namespace korvane::observability {

// One completed minute: its start (Unix seconds, a multiple of 60) and its count.
struct MinuteCount {
  std::int64_t minute_start = 0;
  std::uint64_t count = 0;
  friend bool operator==(const MinuteCount&, const MinuteCount&) = default;
};

inline constexpr std::size_t kMinuteHistoryLength = 1440;  // one day

struct ActivityCounter {
  std::atomic<std::uint64_t> current{0};
  std::atomic<std::uint64_t> last_minute{0};
  std::atomic<std::uint64_t> total{0};  // saturates at the largest 64-bit value
  rt::Mutex<std::deque<MinuteCount>> history;  // oldest first, at most kMinuteHistoryLength

  void add(std::uint64_t count) { current.fetch_add(count, std::memory_order_relaxed); }
};

enum class Activity : std::uint8_t { ReceivedBytes, TransmittedBytes, Logins, Searches, Browses, Transfers };
inline constexpr std::size_t kActivityCount = 6;

// The six counters in the order of Activity, then the peak of users online; created at zero
// with empty histories.
struct ActivityCounters {
  std::array<ActivityCounter, kActivityCount> counters;
  std::atomic<std::uint64_t> online_users_peak{0};

  ActivityCounter& operator[](Activity activity) { return counters[static_cast<std::size_t>(activity)]; }
  const ActivityCounter& operator[](Activity activity) const { return counters[static_cast<std::size_t>(activity)]; }
};

// The minute in progress of one counter, for counting sites that take a plain shared atomic
// (the connection byte totals, the transfer relay); it keeps the counters alive. Null without
// counters.
inline std::shared_ptr<std::atomic<std::uint64_t>> shared_minute_counter(
    const std::shared_ptr<ActivityCounters>& counters, Activity activity) {
  if (!counters) return nullptr;
  return std::shared_ptr<std::atomic<std::uint64_t>>(counters, &(*counters)[activity].current);
}

}  // namespace korvane::observability
