// What an open dashboard costs the real binary: with a couple of thousand sessions online, the
// event WebSocket's "metrics" subscribers (one reading, one that never reads, as a stalled
// browser tab) see the server publish status after status while its resident memory stays where
// it was. Each publication counts the users by level; a count that copied every session grew
// the server by megabytes a publication here (the sanitizer's allocator keeps what is freed).
// The memory read is the anonymous part of the resident set, what the server holds itself: on a
// machine short of memory the file pages (the sanitized libraries' code, the database) are
// dropped and read back by tens of megabytes at a time, with or without a dashboard. Other
// periodic work lifts the server by megabytes once in a while too, so the rise is read over a few
// runs of publications one after another and the lowest counts, since a copy made by every
// publication lifts each run alike.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/login_burst.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace dashboard_memory_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::size_t kSessions = 2000;
// The publications of one run, watched once the first has arrived: at the fastest cadence one
// each 2 s; and the runs read one after another.
constexpr int kPublications = 5;
constexpr int kRuns = 3;
// What the server may grow by over them (KiB): the stalled socket's buffers and the allocator's
// own slack, far below a copy of every session each time.
constexpr std::uint64_t kAllowedRiseKib = 8 * 1024;

class DashboardMemoryEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    // The sessions' sockets and the server's for them.
    ASSERT_GT(raise_descriptor_limit(), 2 * kSessions + 100);
    ASSERT_NO_FATAL_FAILURE(prepare(admit_login_bursts));
    ASSERT_NO_FATAL_FAILURE(serve_console());
  }

  void TearDown() override {
    for (const int fd : fds) ::close(fd);
    stop_draining();
  }

  // Reads the server's standard error while the logins write their lines, so that a full pipe
  // does not hold them.
  void start_draining() {
    draining = true;
    drain = std::thread([this] {
      while (draining) (void)server->wait_for_err("\n\x01", 100ms);
    });
  }
  void stop_draining() {
    draining = false;
    if (drain.joinable()) drain.join();
  }

  std::vector<int> fds;
  std::atomic<bool> draining{false};
  std::thread drain;
};

TEST_F(DashboardMemoryEndToEnd, MetricsSubscribersReadingOrStalledKeepTheServersMemoryLevel) {
  start_draining();
  fds = log_in_burst(port, kSessions, "dash", 180s);
  ASSERT_EQ(fds.size(), kSessions);

  const int reading = open_event_socket(admin_port, R"({"subscribe":["metrics"]})");
  ASSERT_GE(reading, 0);
  fds.push_back(reading);
  const int stalled = open_event_socket(admin_port, R"({"subscribe":["metrics"]})", 4096);
  ASSERT_GE(stalled, 0);
  fds.push_back(stalled);

  EventTypeCounter counter(reading, "metrics");
  // The current status at once, then the first one sampled with the sessions online.
  ASSERT_TRUE(counter.wait_for(2, 30s)) << counter.seen();
  std::uint64_t lowest_rise = UINT64_MAX;
  std::string readings;
  for (int run = 1; run <= kRuns; ++run) {
    const std::uint64_t before = status_kib(server->pid(), "RssAnon:");
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(counter.wait_for(2 + run * kPublications, 60s)) << counter.seen();
    const std::uint64_t after = status_kib(server->pid(), "RssAnon:");
    lowest_rise = std::min(lowest_rise, after > before ? after - before : 0);
    readings += "before " + std::to_string(before) + " KiB, after " + std::to_string(after) + " KiB; ";
  }
  EXPECT_LT(lowest_rise, kAllowedRiseKib) << readings;
}

}  // namespace dashboard_memory_end_to_end
}  // namespace korvane::end_to_end
