// The realtime service over a stand-in sampler: the initial status, the publisher registering a
// viewer only while someone subscribes, each new sample published with the cadence of the
// sampler's level and the live counters, a KPI point per publication, the history reply's
// series, the minute figures, the activity refill, and the stop closing every subscription.

#include "admin/console/realtime/realtime_service.hpp"

#include <gtest/gtest.h>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/console/realtime/realtime_routes.hpp"
#include "realtime_test_support.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::admin_realtime {
namespace {

using namespace std::chrono_literals;
using observability::Activity;
using testing::eventually;
using testing::FakeSampler;

class RealtimeServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<kpi_history::LiveStatistics> statistics_ = std::make_shared<kpi_history::LiveStatistics>(
      std::make_shared<observability::ActivityCounters>(), std::chrono::steady_clock::now());
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  FakeSampler sampler_;
};

// The next status after `seen`, waited for in real time.
StatusCell next_status(rt::Runtime& runtime, RealtimeSubscription& subscription) {
  auto changed = rt::block_on(runtime, rt::timeout(2s, subscription.receiver().changed()));
  if (!changed || !*changed) return nullptr;
  return subscription.current();
}

TEST_F(RealtimeServiceTest, PublishesEachSampleWhileSomeoneWatches) {
  auto figures = []() -> rt::Awaitable<LiveFigures> {
    LiveFigures out;
    out.online_users = 4;
    out.committed_files = 10;
    out.committed_bytes = 2048;
    co_return out;
  };
  auto service = testing::start_over(runtime_, sampler_, statistics_, figures);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->epoch().size(), 36u);
  EXPECT_EQ(service->epoch()[14], '4');

  {
    auto subscription = service->subscribe();
    const StatusCell first = subscription.current();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 0u);
    EXPECT_TRUE(first->json.starts_with(R"({"epoch":")" + service->epoch() +
                                        R"(","sequence":0,"expectedCadenceSeconds":2,"snapshot":{)"))
        << first->json;
    EXPECT_NE(first->json.find(R"("reason":"initializing")"), std::string::npos);
    // The publisher registers as the sampler's viewer while someone watches.
    ASSERT_TRUE(eventually([&] { return sampler_.viewers->count.load() == 1; }));

    struct Case {
      std::uint8_t level;
      std::uint64_t cadence;
    };
    std::uint64_t sequence = 0;
    for (const Case c : {Case{0, 2}, Case{1, 5}, Case{2, 10}}) {
      SCOPED_TRACE(c.level);
      sampler_.viewers->cadence_level.store(c.level);
      sampler_.publish(12.5, 4096);
      const StatusCell status = next_status(runtime_, subscription);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->sequence, ++sequence);
      EXPECT_NE(status->json.find(R"("expectedCadenceSeconds":)" + std::to_string(c.cadence) + ","), std::string::npos);
      EXPECT_NE(status->json.find(R"("counters":{"onlineUsers":4,"userCapacity":null,"committedFiles":10,)"
                                  R"("committedBytes":2048,)"),
                std::string::npos)
          << status->json;
      EXPECT_NE(status->json.find(R"("cpuPercent":{"status":"current","value":12.5})"), std::string::npos);
      EXPECT_NE(status->json.find(R"("freeBytes":5000,"totalBytes":9000})"), std::string::npos);
      EXPECT_NE(status->json.find(R"("sampledAtUtc":"2024-05-01T09:30:05Z"})"), std::string::npos);
    }
  }
  // Nobody watches: the viewer is released.
  ASSERT_TRUE(eventually([&] { return sampler_.viewers->count.load() == 0; }));
  EXPECT_EQ(service->subscriber_count(), 0u);

  // The three publications share one minute: one point per stored series, the last one.
  const std::string history = service->history_body(1714555805);
  EXPECT_NE(history.find(R"({"id":"online_users","expectedCadenceSeconds":60,"points":[{"sampledAtUtc":)"
                         R"("2024-05-01T09:30:05Z","value":4}]})"),
            std::string::npos)
      << history;
  EXPECT_NE(history.find(R"({"id":"cpu_percent","expectedCadenceSeconds":60,"points":[{"sampledAtUtc":)"
                         R"("2024-05-01T09:30:05Z","value":12.5}]})"),
            std::string::npos)
      << history;

  auto subscription = service->subscribe();
  ASSERT_TRUE(subscription.current());
  rt::block_on(runtime_, service->stop());
  auto closed = rt::block_on(runtime_, rt::timeout(2s, subscription.receiver().changed()));
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
}

TEST_F(RealtimeServiceTest, TheHistoryListsTheStoredSeriesThenTheActivityMinutes) {
  auto service = testing::start_over(runtime_, sampler_, statistics_);
  ASSERT_TRUE(service);
  (*statistics_->counters)[Activity::Searches].add(3);
  const std::string history = service->history_body(1714555805);
  std::vector<std::string> ids;
  for (std::size_t at = history.find(R"("id":")"); at != std::string::npos; at = history.find(R"("id":")", at + 1)) {
    const std::size_t start = at + 6;
    ids.push_back(history.substr(start, history.find('"', start) - start));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"online_users", "committed_files", "connected_links", "cpu_percent",
                                           "resident_memory_bytes", "receive_bytes_per_second",
                                           "transmit_bytes_per_second", "disk_read_bytes_per_second",
                                           "disk_write_bytes_per_second", "disk_free_bytes", "searches", "transfers",
                                           "browses"}));
  // The minute in progress is the activity series' newest point.
  EXPECT_NE(history.find(R"({"id":"searches","expectedCadenceSeconds":60,"points":[{"sampledAtUtc":)"
                         R"("2024-05-01T09:30:00Z","value":3}]})"),
            std::string::npos)
      << history;
  rt::block_on(runtime_, service->stop());
}

TEST_F(RealtimeServiceTest, RestoringRefillsTheHistoryAndPutsStoredMinutesFirst) {
  auto service = testing::start_over(runtime_, sampler_, statistics_);
  ASSERT_TRUE(service);
  auto& searches = (*statistics_->counters)[Activity::Searches];
  ASSERT_TRUE(searches.history.with([](auto& ring) { ring.push_back({1714555740, 9}); }));
  std::vector<metrics::MinuteRow> rows;
  metrics::MinuteRow older;
  older.bucket_start = 1714555620;
  older.cpu_average = 1.5;
  older.activity.searches = 2;
  metrics::MinuteRow same_minute = older;
  same_minute.bucket_start = 1714555740;  // the ring already holds this minute: not put in again
  same_minute.activity.searches = 100;
  rows = {older, same_minute};
  service->restore_kpi_history(rows);
  const auto ring = searches.history.copy_even_if_poisoned();
  EXPECT_EQ(ring, (std::deque<observability::MinuteCount>{{1714555620, 2}, {1714555740, 9}}));
  const std::string history = service->history_body(1714555805);
  EXPECT_NE(history.find(R"({"id":"cpu_percent","expectedCadenceSeconds":60,"points":[{"sampledAtUtc":)"
                         R"("2024-05-01T09:27:00Z","value":1.5},)"),
            std::string::npos)
      << history;
  rt::block_on(runtime_, service->stop());
}

TEST(SeedActivityWindow, KeepsTheNewestDayOfMinutes) {
  observability::ActivityCounter counter;
  std::vector<observability::MinuteCount> stored;
  for (std::int64_t i = 0; i < 1500; ++i) stored.push_back({i * 60, static_cast<std::uint64_t>(i)});
  seed_activity_window(counter, stored);
  const auto ring = counter.history.copy_even_if_poisoned();
  ASSERT_EQ(ring.size(), observability::kMinuteHistoryLength);
  EXPECT_EQ(ring.front().minute_start, 60 * 60);
  EXPECT_EQ(ring.back().minute_start, 1499 * 60);
}

TEST_F(RealtimeServiceTest, MinuteFiguresCarryTheCountersAndTheRatesBetweenMinutes) {
  auto figures = []() -> rt::Awaitable<LiveFigures> {
    LiveFigures out;
    out.online_users = 2;
    out.connected_links = 1;
    co_return out;
  };
  auto service = testing::start_over(runtime_, sampler_, statistics_, figures);
  ASSERT_TRUE(service);
  auto provider = service->minute_figures();
  (*statistics_->counters)[Activity::Searches].last_minute.store(6);
  process_metrics::ProcessSample sample;
  sample.disk_free_bytes = 77;
  const auto first = rt::block_on(runtime_, provider->minute_figures(sample));
  EXPECT_EQ(first.online_users, 2.0);
  EXPECT_EQ(first.connected_links, 1.0);
  EXPECT_EQ(first.searches, 6u);
  EXPECT_EQ(first.disk_free_bytes, 77u);
  EXPECT_FALSE(first.receive_bytes_per_second);  // no earlier minute
  EXPECT_FALSE(first.disk_read_bytes_per_second);
  (*statistics_->counters)[Activity::ReceivedBytes].add(1000);
  const auto second = rt::block_on(runtime_, provider->minute_figures(sample));
  ASSERT_TRUE(second.receive_bytes_per_second);
  EXPECT_GT(*second.receive_bytes_per_second, 0.0);
  EXPECT_EQ(second.transmit_bytes_per_second, 0.0);
  rt::block_on(runtime_, service->stop());
}

TEST_F(RealtimeServiceTest, TheStreamStartsWithTheStatusCurrentAtItsRequest) {
  auto service = testing::start_over(runtime_, sampler_, statistics_);
  ASSERT_TRUE(service);
  auto routes = realtime_routes(service, 10s).into_service();
  const auto get = [&](std::string_view path, bool with_admin) {
    admin_http::AdminRequest request;
    request.method = "GET";
    request.target = std::string(path);
    if (with_admin) {
      request.request_extensions.insert(
          std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{}));
    }
    return rt::block_on(runtime_, routes(std::move(request)));
  };
  EXPECT_EQ(get(kRealtimeMetricsPath, false).status, 401);
  EXPECT_EQ(get(kDashboardHistoryPath, false).status, 401);
  EXPECT_EQ(get(kDashboardHistoryPath, true).status, 200);

  auto reply = get(kRealtimeMetricsPath, true);
  ASSERT_EQ(reply.status, 200);
  ASSERT_TRUE(reply.body_stream);
  // A status published before the body is read does not replace the first event.
  ASSERT_TRUE(eventually([&] { return sampler_.viewers->count.load() == 1; }));
  sampler_.publish(5.0, 1024);
  ASSERT_TRUE(eventually([&] { return service->history_body(1714555805).find("\"value\":5}") != std::string::npos; }));
  const auto first = rt::block_on(runtime_, reply.body_stream());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("event: metrics\nid: " + service->epoch() + ":0\nretry: 2000\n")) << *first;
  const auto second = rt::block_on(runtime_, reply.body_stream());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->starts_with("event: metrics\nid: " + service->epoch() + ":1\n")) << *second;
  // The stream ends with the service.
  rt::block_on(runtime_, service->stop());
  EXPECT_FALSE(rt::block_on(runtime_, reply.body_stream()));
}

TEST(RealtimeRoutes, TheMetricsEventNamesTheEpochAndSequence) {
  EXPECT_EQ(metrics_event("e", PublishedStatus{3, R"({"a":1})"}),
            "event: metrics\nid: e:3\nretry: 2000\ndata: {\"a\":1}\n\n");
}

}  // namespace
}  // namespace korvane::admin_realtime
