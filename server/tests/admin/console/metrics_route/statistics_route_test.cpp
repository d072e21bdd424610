// The statistics route over a real metric worker: the exact query texts, the reply, and 503
// while the worker or the clock is gone.

#include "admin/console/metrics_route/statistics_route.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_metrics {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

class StatisticsRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    auto started = metrics::start_metric_worker(*opened, 2);
    ASSERT_TRUE(started);
    state.worker = *started;
    state.clock = [] { return std::optional<std::int64_t>(kNow); };
  }
  void TearDown() override {
    (void)rt::block_on(runtime, state.worker->shutdown());
    (void)rt::block_on(runtime, state.worker->join());
  }

  admin_http::AdminResponse get(std::string target, bool signed_in = true) {
    admin_http::AdminRequest request;
    request.method = "GET";
    request.target = std::move(target);
    if (signed_in) {
      request.request_extensions.insert(
          std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{}));
    }
    return rt::block_on(runtime, get_statistics(state, std::move(request)));
  }

  db::testing::TempDatabase temp_;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  StatisticsRouteState state;
};

TEST_F(StatisticsRouteTest, OnlyTheFourExactQueriesAreAccepted) {
  const struct {
    std::string target;
    int status;
  } cases[] = {
      {"/api/v1/statistics?range=7d", 200},   {"/api/v1/statistics?range=24h", 200},
      {"/api/v1/statistics?range=90d", 200},  {"/api/v1/statistics", 400},
      {"/api/v1/statistics?", 400},           {"/api/v1/statistics?range=7D", 400},
      {"/api/v1/statistics?range=24H", 400},  {"/api/v1/statistics?range=7d&x=1", 400},
      {"/api/v1/statistics?x=1&range=7d", 400}, {"/api/v1/statistics?range=1y", 400},
      {"/api/v1/statistics?range%3D7d", 400}, {"/api/v1/statistics?range=%37d", 400},
      {"/api/v1/statistics?range= 7d", 400},
  };
  for (const auto& c : cases) {
    const auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.status == 400) {
      EXPECT_EQ(reply.body, R"({"error":"invalid_statistics_query"})") << c.target;
    }
  }
  EXPECT_EQ(get("/api/v1/statistics?range=7d").body, R"({"range":"7d","points":[]})");
  EXPECT_EQ(get("/api/v1/statistics?range=7d", false).status, 401);
}

TEST_F(StatisticsRouteTest, PointsAreWrittenInTheirOrder) {
  metrics::MinuteSample sample;
  sample.sampled_at = kNow - 100;
  sample.cpu_percent = 12.5;
  sample.resident_memory_bytes = 2048;
  ASSERT_TRUE(rt::block_on(runtime, state.worker->record_completed_minute(sample)));
  const auto reply = get("/api/v1/statistics?range=24h");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"range":"24h","points":[{"bucketStartUtc":1699999800,"bucketWidthSeconds":60,)"
                        R"("cpuAverage":12.5,"cpuMaximum":12.5,"memoryAverage":2048,"memoryMaximum":2048,)"
                        R"("sampleCount":1}]})");
}

TEST_F(StatisticsRouteTest, AStoppedWorkerOrClockAnswers503) {
  state.clock = [] { return std::optional<std::int64_t>(); };
  EXPECT_EQ(get("/api/v1/statistics?range=7d").body, R"({"error":"statistics_unavailable"})");
  state.clock = [] { return std::optional<std::int64_t>(kNow); };
  ASSERT_TRUE(rt::block_on(runtime, state.worker->shutdown()));
  const auto reply = get("/api/v1/statistics?range=7d");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"error":"statistics_unavailable"})");
}

}  // namespace
}  // namespace korvane::admin_metrics
