#include "clients/login_capacity.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/login_load_burst.hpp"
#include "clients/loopback_client.hpp"
#include "binary/server_process.hpp"

namespace korvane::login_load {
namespace {

using namespace korvane::test_helpers;

// One burst of the capacity pass: the sessions logged in after it, its time from the first
// connect to the last acknowledgement, and the server's memory (KiB) after it.
struct CapacityBurst {
  std::size_t sessions = 0;
  double seconds = 0;
  double connect_seconds = 0;
  std::uint64_t resident_kib = 0;
  std::uint64_t anonymous_kib = 0;
};

struct Capacity {
  std::uint64_t resident_before = 0;
  std::uint64_t anonymous_before = 0;
  std::uint64_t resident_after = 0;
  std::uint64_t anonymous_after = 0;
  double idle_cpu_micros = 0;  // the server's processor time over the last pause
  std::size_t sessions = 0;
  std::vector<CapacityBurst> bursts;
  std::string held_to;  // the descriptor limit that left no room for the sessions asked
  std::string stopped;  // why a burst fell short
};

// The descriptors the capacity pass leaves the server beyond its sessions' sockets: it opens a
// few more as it runs (database readers, the log files, the reactors of its contexts).
constexpr std::size_t kServerSpareDescriptors = 128;

// Logs in `sessions` clients in bursts of `burst`, each acknowledged before the next, and keeps
// them logged in (their sockets in `held`) until the last reading. Where the server's descriptor
// limit leaves room for fewer, the pass stops there and says so. The readings after each burst
// come a short pause after its last acknowledgement, the last one a second after.
Capacity measure_capacity(bench_support::LoadBenchServer& server, std::size_t sessions, std::size_t burst, std::vector<int>& held) {
  Capacity capacity;
  capacity.resident_before = resident_kib(server.pid);
  capacity.anonymous_before = status_kib(server.pid, "RssAnon:");
  while (capacity.sessions < sessions) {
    const std::size_t limit = descriptor_limit_of(server.pid);
    const std::size_t used = open_descriptor_count(server.pid) + kServerSpareDescriptors;
    const std::size_t server_room = limit > used ? limit - used : 0;
    const std::size_t bench_room = connection_room();
    if (server_room == 0 || bench_room == 0) {
      rlimit own{};
      ::getrlimit(RLIMIT_NOFILE, &own);
      capacity.held_to = server_room == 0 ? "the server's descriptor limit of " + std::to_string(limit) + " (" +
                                                std::to_string(kServerSpareDescriptors) + " kept free)"
                                          : "the bench's descriptor limit of " + std::to_string(own.rlim_cur) + " (" +
                                                std::to_string(kSpareDescriptors) + " kept free)";
      break;
    }
    const std::size_t asked = std::min({burst, sessions - capacity.sessions, server_room, bench_room});
    const Figures figures = measure_logins(server, asked, capacity.sessions, &held, true, std::chrono::milliseconds(100));
    capacity.sessions += figures.done;
    capacity.bursts.push_back(
        CapacityBurst{capacity.sessions, figures.seconds, figures.connect_seconds, figures.resident_kib, figures.anonymous_kib});
    if (figures.done < asked) {
      capacity.stopped = figures.stopped;
      break;
    }
  }
  const double cpu_before = korvane::bench_support::process_cpu_micros(server.pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  capacity.idle_cpu_micros =
      korvane::bench_support::process_cpu_micros(server.pid) - cpu_before;
  capacity.resident_after = resident_kib(server.pid);
  capacity.anonymous_after = status_kib(server.pid, "RssAnon:");
  return capacity;
}

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int run_capacity(std::size_t sessions, std::size_t burst) {
  // The bench holds a descriptor per session, and so does the server.
  const rlim_t wanted = sessions + 1'024;
  const rlim_t limit = raise_descriptor_limit(wanted);
  if (limit < wanted) {
    std::printf("capacity: descriptor limit %llu, below the %llu wanted; the hard limit could not be raised\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(wanted));
  }
  BenchServer server;
  if (!server.start("login-load-capacity")) return 1;
  std::vector<int> held;
  held.reserve(sessions);
  const Capacity capacity = measure_capacity(server, sessions, burst, held);
  for (const int fd : held) ::close(fd);
  server.stop();

  std::size_t before = 0;
  for (const CapacityBurst& step : capacity.bursts) {
    const std::size_t logins = step.sessions - before;
    std::printf("capacity: %zu sessions: the last %zu in %.3f s (%.0f logins/s; the bench's connects %.3f s); "
                "resident %.1f MiB, anonymous %.1f MiB\n",
                step.sessions, logins, step.seconds, step.seconds > 0 ? static_cast<double>(logins) / step.seconds : 0.0,
                step.connect_seconds, mib(step.resident_kib), mib(step.anonymous_kib));
    before = step.sessions;
  }
  if (!capacity.held_to.empty()) {
    std::printf("capacity: held to %zu of the %zu sessions asked by %s\n", capacity.sessions, sessions,
                capacity.held_to.c_str());
  }
  if (!capacity.stopped.empty()) std::printf("capacity: stopped at %zu sessions, %s\n", capacity.sessions, capacity.stopped.c_str());
  if (capacity.bursts.empty() || capacity.sessions == 0) return 1;

  std::printf("capacity: %zu sessions logged in, in bursts of %zu: resident %.1f MiB (anonymous %.1f MiB) against %.1f "
              "MiB (%.1f MiB) before the first login: %.2f KiB per session, %.2f KiB of it anonymous\n",
              capacity.sessions, burst, mib(capacity.resident_after), mib(capacity.anonymous_after),
              mib(capacity.resident_before), mib(capacity.anonymous_before),
              kib_per(capacity.resident_before, capacity.resident_after, capacity.sessions),
              kib_per(capacity.anonymous_before, capacity.anonymous_after, capacity.sessions));
  // The memory per session from the start at the round counts the pass passed, and at its end.
  std::string at_counts;
  for (const CapacityBurst& step : capacity.bursts) {
    if (step.sessions != 1'000 && step.sessions != 10'000 && &step != &capacity.bursts.back()) continue;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s%zu: %.2f KiB (anonymous %.2f)", at_counts.empty() ? "" : "; ", step.sessions,
                  kib_per(capacity.resident_before, step.resident_kib, step.sessions),
                  kib_per(capacity.anonymous_before, step.anonymous_kib, step.sessions));
    at_counts += figure;
  }
  std::printf("capacity: per session from the start, by sessions logged in: %s\n", at_counts.c_str());
  std::printf("capacity: the server's processor time while the sessions sit idle: %.0f ms over 0.9 s (in steps of 10 ms)\n",
              capacity.idle_cpu_micros / 1000.0);
  // What one more session costs at this count: the readings after the bursts, by quarter of the
  // bursts from the first one's end (which holds the one-time costs) to the last one's.
  const std::size_t last = capacity.bursts.size() - 1;
  std::string resident_steps;
  std::string anonymous_steps;
  for (std::size_t quarter = 0; quarter < 4 && last >= 4; ++quarter) {
    const CapacityBurst& from = capacity.bursts[quarter * last / 4];
    const CapacityBurst& to = capacity.bursts[(quarter + 1) * last / 4];
    char figure[64];
    std::snprintf(figure, sizeof figure, "%s%.2f", quarter == 0 ? "" : ", ",
                  kib_per(from.resident_kib, to.resident_kib, to.sessions - from.sessions));
    resident_steps += figure;
    std::snprintf(figure, sizeof figure, "%s%.2f", quarter == 0 ? "" : ", ",
                  kib_per(from.anonymous_kib, to.anonymous_kib, to.sessions - from.sessions));
    anonymous_steps += figure;
  }
  if (!resident_steps.empty()) {
    std::printf("capacity: KiB per session added, by quarter of the count after the first burst: %s (anonymous %s)\n",
                resident_steps.c_str(), anonymous_steps.c_str());
  }
  // 100,000 sessions: the reading at this count, and what the second half of the bursts cost per
  // session for the rest.
  const CapacityBurst& half = capacity.bursts[last / 2];
  const CapacityBurst& end = capacity.bursts[last];
  if (end.sessions > half.sessions) {
    constexpr std::size_t kTarget = 100'000;
    const double more = static_cast<double>(kTarget) - static_cast<double>(capacity.sessions);
    const double resident = static_cast<double>(capacity.resident_after) +
                            more * kib_per(half.resident_kib, end.resident_kib, end.sessions - half.sessions);
    const double anonymous = static_cast<double>(capacity.anonymous_after) +
                             more * kib_per(half.anonymous_kib, end.anonymous_kib, end.sessions - half.sessions);
    std::printf("capacity: 100,000 sessions at the second half's cost per session: %.0f MiB resident (%.0f MiB "
                "anonymous), %.2f times 1 GiB; %.2f KiB per session in all\n",
                resident / 1024.0, anonymous / 1024.0, resident / (1024.0 * 1024.0),
                (resident - static_cast<double>(capacity.resident_before)) / static_cast<double>(kTarget));
  }
  // The login rate as the count grows, and the server's part of a login: a burst's time after the
  // bench's connects, per login.
  std::vector<double> rates;
  std::vector<double> server_micros;
  before = 0;
  std::size_t slowest = 0;
  for (std::size_t i = 0; i < capacity.bursts.size(); ++i) {
    const CapacityBurst& step = capacity.bursts[i];
    const double logins = static_cast<double>(step.sessions - before);
    rates.push_back(step.seconds > 0 ? logins / step.seconds : 0.0);
    server_micros.push_back(logins > 0 ? (step.seconds - step.connect_seconds) * 1e6 / logins : 0.0);
    if (step.seconds > capacity.bursts[slowest].seconds) slowest = i;
    before = step.sessions;
  }
  const auto tenths = [](const std::vector<double>& values) {
    const auto tenth = static_cast<std::ptrdiff_t>(std::max<std::size_t>(values.size() / 10, 1));
    return std::pair{percentile(std::vector<double>(values.begin(), values.begin() + tenth), 0.5),
                     percentile(std::vector<double>(values.end() - tenth, values.end()), 0.5)};
  };
  const auto [first_rate, last_rate] = tenths(rates);
  const auto [first_server, last_server] = tenths(server_micros);
  std::printf("capacity: per burst, median of the first tenth of the bursts and of the last: %.0f and %.0f logins/s, "
              "%.1f and %.1f us per login after the bench's connects; slowest burst %.3f s, the one up to %zu "
              "sessions\n",
              first_rate, last_rate, first_server, last_server, capacity.bursts[slowest].seconds,
              capacity.bursts[slowest].sessions);
  return capacity.stopped.empty() ? 0 : 1;
}

}  // namespace korvane::login_load
