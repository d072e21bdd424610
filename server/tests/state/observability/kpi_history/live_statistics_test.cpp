// The live statistics snapshot: the user capacity's three sources, committed bytes before and
// after the first sample, last-day and since-start sums, peaks and the uptime; what the counting
// sites add through a counter's shared minute in progress.

#include "state/observability/kpi_history/live_statistics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::kpi_history {
namespace {

using namespace std::chrono_literals;
using observability::Activity;

class FixedCapacity final : public CapacityProvider {
 public:
  std::uint64_t user_capacity() const override { return 64; }
};

TEST(LiveStatistics, TheUserCapacity) {
  struct Case {
    bool provider;
    std::uint64_t configured;
    std::optional<std::uint64_t> expected;
  };
  for (const Case c : {Case{false, 0, std::nullopt}, Case{false, 500, 500}, Case{true, 500, 64}, Case{true, 0, 64}}) {
    SCOPED_TRACE(c.configured);
    LiveStatistics statistics(nullptr, std::chrono::steady_clock::time_point{});
    if (c.provider) statistics.capacity_provider = std::make_shared<FixedCapacity>();
    statistics.configured_capacity = c.configured;
    EXPECT_EQ(snapshot_live_statistics(statistics, {}).user_capacity, c.expected);
  }
}

TEST(LiveStatistics, TheSnapshotSumsAndPeaks) {
  auto counters = std::make_shared<observability::ActivityCounters>();
  const auto started = std::chrono::steady_clock::time_point{} + 100s;
  LiveStatistics statistics(counters, started);
  EXPECT_EQ(snapshot_live_statistics(statistics, started).committed_bytes, std::nullopt);

  auto& searches = (*counters)[Activity::Searches];
  searches.add(30);
  searches.total = 100;
  searches.last_minute = 7;
  ASSERT_TRUE(searches.history.with([](auto& ring) {
    ring.push_back({0, 5});
    ring.push_back({60, 7});
  }));
  auto& received = (*counters)[Activity::ReceivedBytes];
  received.total = std::numeric_limits<std::uint64_t>::max();
  received.add(1);
  set_committed_bytes_sample(statistics, 4096);
  set_online_users(statistics, 9);
  set_online_users(statistics, 3);
  set_committed_files(statistics, 20);
  set_committed_files(statistics, 15);

  const auto snapshot = snapshot_live_statistics(statistics, started + 61500ms);
  EXPECT_EQ(snapshot.searches_last_day, 42u);
  EXPECT_EQ(snapshot.searches_since_start, 130u);
  EXPECT_EQ(snapshot.searches_last_minute, 7u);
  EXPECT_EQ(snapshot.received_bytes_since_start, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(snapshot.committed_bytes, 4096u);
  EXPECT_EQ(snapshot.online_users, 3u);
  EXPECT_EQ(snapshot.online_users_peak, 9u);
  EXPECT_EQ(snapshot.committed_files, 15u);
  EXPECT_EQ(snapshot.committed_files_peak, 20u);
  EXPECT_EQ(snapshot.uptime_seconds, 61u);
  EXPECT_EQ(snapshot_live_statistics(statistics, started - 5s).uptime_seconds, 0u);
}

// The connection byte totals and the transfer relay count through plain shared atomics; what
// they add is the figure of their own activity and of no other.
TEST(LiveStatistics, CountsAddedThroughTheSharedMinuteCountersShowInTheirFigures) {
  EXPECT_EQ(observability::shared_minute_counter(nullptr, Activity::Transfers), nullptr);
  auto counters = std::make_shared<observability::ActivityCounters>();
  LiveStatistics statistics(counters, std::chrono::steady_clock::time_point{});
  observability::shared_minute_counter(counters, Activity::ReceivedBytes)->fetch_add(120);
  observability::shared_minute_counter(counters, Activity::TransmittedBytes)->fetch_add(45);
  auto transfers = observability::shared_minute_counter(counters, Activity::Transfers);
  counters.reset();  // the shared counter keeps them alive
  transfers->fetch_add(1);

  const auto snapshot = snapshot_live_statistics(statistics, {});
  EXPECT_EQ(snapshot.received_bytes_since_start, 120u);
  EXPECT_EQ(snapshot.transmitted_bytes_since_start, 45u);
  EXPECT_EQ(snapshot.transfers_since_start, 1u);
  EXPECT_EQ(snapshot.transfers_last_day, 1u);
  EXPECT_EQ(snapshot.logins_since_start, 0u);
  EXPECT_EQ(snapshot.searches_since_start, 0u);
}

}  // namespace
}  // namespace korvane::kpi_history
