// What a console dashboard costs the real binary: 10,000 unregistered sessions log in over
// loopback, then the server runs a while with one event WebSocket subscribed to "metrics" whose
// reader keeps up ("reading") or never reads ("stalled"). The reference, measured in the same run
// on a server of the same build, is the same sessions and the same wait without a subscriber.
// Each case reports the server's resident memory after the logins, its highest and last reading
// over the wait, the rise over the wait, and the processor time the server spent in it; then the
// highest reading with a subscriber as a ratio to the one without, and the difference in MB.
// The cases run one after another on servers of their own, each case twice, alternating. Not a
// Google Benchmark: the figures come from the server processes, so it prints them itself.
//
//   korvane_metrics_subscriber_bench [sessions, 10,000 by default] [seconds of each wait, 60]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_server.hpp"
#include "clients/login_burst.hpp"
#include "clients/loopback_admin.hpp"

namespace {

using namespace korvane::test_helpers;
using Clock = std::chrono::steady_clock;
using BenchServer = korvane::bench_support::LoadBenchServer;

enum class Subscriber { None, Reading, Stalled };

const char* subscriber_name(Subscriber subscriber) {
  switch (subscriber) {
    case Subscriber::None: return "none";
    case Subscriber::Reading: return "reading";
    case Subscriber::Stalled: return "stalled";
  }
  return "?";
}

struct CaseFigures {
  std::size_t sessions = 0;
  std::uint64_t logged_in_kib = 0;  // after the logins, before the wait
  std::uint64_t highest_kib = 0;
  std::uint64_t last_kib = 0;
  double cpu_seconds = 0;  // the server's, over the wait
  std::uint64_t messages = 0;  // metrics messages the reader got
  bool ok = false;
};

CaseFigures run_case(Subscriber subscriber, std::size_t sessions, std::chrono::seconds wait) {
  CaseFigures figures;
  BenchServer server;
  server.admin_port = server.admin_port_held.port();
  if (!server.start(std::string("dashboard-") + subscriber_name(subscriber))) return figures;
  std::vector<int> clients = log_in_burst(server.port, sessions, "dash");
  figures.sessions = clients.size();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.logged_in_kib = resident_kib(server.pid);
  figures.highest_kib = figures.logged_in_kib;

  int socket = -1;
  std::atomic<bool> reading{true};
  std::atomic<std::uint64_t> messages{0};
  std::thread reader;
  if (subscriber != Subscriber::None) {
    // The stalled reader never reads; its small receive buffer leaves what the server sends
    // waiting on the server's side.
    socket = open_event_socket(server.admin_port, R"({"subscribe":["metrics"]})",
                               subscriber == Subscriber::Stalled ? 4096 : 0);
    if (socket < 0) {
      std::fprintf(stderr, "the event socket did not open\n");
    } else if (subscriber == Subscriber::Reading) {
      reader = std::thread([&] {
        EventTypeCounter counter(socket, "metrics");
        while (reading && !counter.closed()) (void)counter.wait_for(UINT64_MAX, std::chrono::milliseconds(100));
        messages = counter.seen();
      });
    }
  }
  const double cpu_before = korvane::bench_support::process_cpu_micros(server.pid);
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures.highest_kib = std::max(figures.highest_kib, resident_kib(server.pid));
  }
  figures.last_kib = resident_kib(server.pid);
  figures.cpu_seconds = (korvane::bench_support::process_cpu_micros(server.pid) - cpu_before) / 1e6;
  reading = false;
  if (reader.joinable()) reader.join();
  figures.messages = messages.load();
  figures.ok = figures.sessions == sessions && (subscriber == Subscriber::None || socket >= 0);
  if (socket >= 0) ::close(socket);
  for (const int fd : clients) ::close(fd);
  server.stop();
  return figures;
}

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t sessions = asked > 0 ? asked : 10'000;
  const long asked_wait = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const std::chrono::seconds wait(asked_wait > 0 ? asked_wait : 60);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  constexpr Subscriber kOrder[] = {Subscriber::None, Subscriber::Reading, Subscriber::Stalled};
  std::vector<CaseFigures> runs[3];
  for (int round = 0; round < 2; ++round) {
    for (const Subscriber subscriber : kOrder) {
      const CaseFigures figures = run_case(subscriber, sessions, wait);
      std::printf("%-8s sessions %zu: %.1f MB logged in, %.1f MB highest, %.1f MB last (+%.1f MB over %lld s), "
                  "server cpu %.2f s, %llu metrics messages read%s\n",
                  subscriber_name(subscriber), figures.sessions, mib(figures.logged_in_kib), mib(figures.highest_kib),
                  mib(figures.last_kib), mib(figures.highest_kib) - mib(figures.logged_in_kib),
                  static_cast<long long>(wait.count()), figures.cpu_seconds,
                  static_cast<unsigned long long>(figures.messages), figures.ok ? "" : " (FAILED)");
      std::fflush(stdout);
      runs[static_cast<int>(subscriber)].push_back(figures);
    }
  }
  // Per case, the lower of its two readings: the other servers' benchmarks on the same cores
  // lift a reading, never lower it. The rise over the wait leaves out how far the logins'
  // memory differs from one server to the next.
  const auto lowest = [&](Subscriber subscriber, auto figure) {
    double low = 1e300;
    for (const auto& run : runs[static_cast<int>(subscriber)]) low = std::min(low, figure(run));
    return low;
  };
  const auto highest = [](const CaseFigures& run) { return mib(run.highest_kib); };
  const auto rise = [](const CaseFigures& run) { return mib(run.highest_kib) - mib(run.logged_in_kib); };
  const auto cpu = [](const CaseFigures& run) { return run.cpu_seconds; };
  const double reference = lowest(Subscriber::None, highest);
  const double reference_rise = lowest(Subscriber::None, rise);
  const double reference_cpu = lowest(Subscriber::None, cpu);
  for (const Subscriber subscriber : {Subscriber::Reading, Subscriber::Stalled}) {
    const double with = lowest(subscriber, highest);
    std::printf("%-8s highest resident memory %.1f MB against %.1f MB without a subscriber: ratio %.3f, %+.1f MB; "
                "rise over the wait %+.1f MB against %+.1f MB; server cpu %.2f s against %.2f s\n",
                subscriber_name(subscriber), with, reference, reference == 0 ? 0.0 : with / reference, with - reference,
                lowest(subscriber, rise), reference_rise, lowest(subscriber, cpu), reference_cpu);
  }
  return 0;
}
