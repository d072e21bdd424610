// The dashboard records as the console receives them: readings, the bare snapshot's keys and
// their order, the disk with nothing known, the history reply; and the byte-rate window.

#include "admin/console/realtime/dashboard_records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "admin/console/realtime/rate_window.hpp"

namespace korvane::admin_realtime {
namespace {

using namespace std::chrono_literals;
using process_metrics::ReadingState;

TEST(DashboardRecords, TheBareStatusHasOnlyItsRequiredKeysInOrder) {
  RealtimeStatus status;
  status.epoch = "00000000-0000-4000-8000-000000000000";
  status.sequence = 7;
  status.expected_cadence_seconds = 10;
  status.snapshot.sampled_at_utc = "2024-05-01T09:30:00Z";
  status.snapshot.counters.online_users = 3;
  status.snapshot.counters.user_capacity = 500;
  EXPECT_EQ(write_realtime_status(status),
            R"({"epoch":"00000000-0000-4000-8000-000000000000","sequence":7,"expectedCadenceSeconds":10,"snapshot":{)"
            R"("counters":{"onlineUsers":3,"userCapacity":500,"committedFiles":0,"committedBytes":null,)"
            R"("connectedLinks":0,"receivedBytesSinceStart":0,"transmittedBytesSinceStart":0,"onlineUsersPeak":0,)"
            R"("committedFilesPeak":0,"receivedBytesLastMinute":0,"transmittedBytesLastMinute":0,)"
            R"("loginsLastMinute":0,"searchesLastMinute":0,"browsesLastMinute":0,"transfersLastMinute":0,)"
            R"("loginsLastDay":0,"searchesLastDay":0,"browsesLastDay":0,"transfersLastDay":0,"loginsSinceStart":0,)"
            R"("searchesSinceStart":0,"transfersSinceStart":0,"uptimeSeconds":0},)"
            R"("process":{"cpuPercent":{"status":"unsupported","value":null,"reason":"initializing"},)"
            R"("residentMemoryBytes":{"status":"unsupported","value":null,"reason":"initializing"}},)"
            R"("receiveBytesPerSecond":0,"transmitBytesPerSecond":0,)"
            R"("disk":{"readBytesPerSecond":null,"writeBytesPerSecond":null,"freeBytes":null,"totalBytes":null},)"
            R"("sampledAtUtc":"2024-05-01T09:30:00Z"}})");
}

TEST(DashboardRecords, ReadingsAndTheOptionalParts) {
  RealtimeStatus status;
  auto& s = status.snapshot;
  s.hardware = process_metrics::HostInfo{"Test CPU", 2400, 8192};
  s.online_users_by_level = std::array<std::uint64_t, 6>{1, 2, 0, 0, 0, 1};
  s.online_user_level_names = std::array<std::string, 6>{"Leech", "User", "Moderator", "Admin", "Elite", "Console"};
  MetricSeries searches;
  searches.id = MetricSeriesId::Searches;
  searches.points.push_back({"2024-05-01T09:29:00Z", 4.0});
  s.activity.push_back(searches);
  s.cpu_percent = {ReadingState::Current, std::nan(""), {}};
  s.resident_memory_bytes = {ReadingState::Stale, 4096, {}};
  NetworkTotals linked;
  linked.servers = 2;
  linked.users = 9;
  linked.shares.push_back({"here", 4, true});
  s.linked_network = linked;
  const std::string json = write_realtime_status(status);
  for (const char* part : {
           R"("snapshot":{"hardware":{"cpuName":"Test CPU","cpuFrequencyMhz":2400,"totalMemoryBytes":8192},)",
           R"("onlineUsersByLevel":[1,2,0,0,0,1],"onlineUserLevelNames":["Leech","User",)",
           R"("activity":[{"id":"searches","expectedCadenceSeconds":60,"points":[{"sampledAtUtc":"2024-05-01T09:29:00Z","value":4}]}],)",
           R"("cpuPercent":{"status":"current","value":null})",
           R"("residentMemoryBytes":{"status":"stale","value":4096})",
           R"("linkedNetwork":{"servers":2,"users":9,"files":null,"bytes":null,"capacity":null,"usersPeak":null,)"
           R"("filesPeak":null,"bytesPeak":null,"shares":[{"name":"here","users":4,"local":true}]},"sampledAtUtc")",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  // A level name that is no UTF-8 still gives a status, with the free texts empty.
  s.online_user_level_names->at(0) = "\xff";
  const std::string fallback = write_realtime_status(status);
  EXPECT_NE(fallback.find(R"("onlineUserLevelNames":["","",)"), std::string::npos) << fallback;
}

TEST(DashboardRecords, TheHistoryReplyAndTheTimeText) {
  MetricSeries online;
  online.points.push_back({"2024-05-01T09:30:55Z", std::nullopt});
  MetricSeries files;
  files.id = MetricSeriesId::CommittedFiles;
  EXPECT_EQ(write_dashboard_history({online, files}),
            R"({"series":[{"id":"online_users","expectedCadenceSeconds":60,"points":[{"sampledAtUtc":)"
            R"("2024-05-01T09:30:55Z","value":null}]},{"id":"committed_files","expectedCadenceSeconds":60,"points":[]}]})");
  EXPECT_EQ(record_time_text(86400), "1970-01-02T00:00:00Z");
  EXPECT_EQ(record_time_text(std::numeric_limits<std::int64_t>::max()), "1970-01-01T00:00:00Z");
}

TEST(RateWindow, RatesOverTheLastMinute) {
  const RateWindow::Instant t0{};
  struct Step {
    std::chrono::seconds at;
    std::uint64_t counter;
    std::optional<std::uint64_t> rate;
  };
  const std::vector<Step> steps = {
      {0s, 1000, std::nullopt},  // the first sample has no rate
      {10s, 2000, 100},          // during the first minute: over the 10 s there are
      {20s, 900, 0},             // a counter below the oldest sample's
      {70s, 7000, 83},           // from the newest sample at least 60 s old (10 s): 5000 / 60
      {75s, 7000, 76},           // still from 10 s: the one at 20 s is not 60 s old yet
  };
  RateWindow window;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(window.push(t0 + step.at, step.counter), step.rate);
  }
  RateWindow same;
  (void)same.push(t0, 5);
  EXPECT_EQ(same.push(t0, 10), 0u);  // no time passed
  RateWindow huge;
  (void)huge.push(t0, 0);
  EXPECT_EQ(huge.push(t0 + 1ns, std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace korvane::admin_realtime
