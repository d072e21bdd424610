// Logins at a sustained rate on A of a chain of three real servers on loopback (A dials B, B
// dials C): every tenth of a second a burst of unregistered clients logs in to A and, once
// acknowledged, closes again, so that each login and each logout travels to B and C. Meanwhile,
// once a second, a probe user logs in to A and stays until a watcher on C reads his arrival:
// how far behind C's view is. The reference, in the same run, is the same
// probe before the load starts. The resident memory of the three servers is read every second;
// memory is flat when what the last seconds add stays near zero. The names come from a fixed set
// that every second uses again (`cycle`), or each burst takes new ones (`distinct`), which shows
// what a name once seen costs a server. Not a Google Benchmark: it prints the logins reached per
// second, the probe's delay under load as a ratio to the idle one, the processor time of the three
// servers per login, and each server's memory at the start and the end of the load.
//
//   korvane_linked_chain_login_rate_bench [seconds, 20] [logins a second, 10000] [cycle|distinct]

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linked_chain_servers.hpp"
#include "clients/login_burst.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using namespace korvane::bench_support;

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr std::size_t kTicksPerSecond = 10;
constexpr std::size_t kIdleProbes = 10;

// Logs the probe in to A and times until a watcher on C who has him in his hot list reads his
// arrival (sent when C enters him, the moment whois on C starts to answer for him); negative
// when it did not come within the limit. Each probe has a watcher of its own (asking whois
// again and again would run into the command flood limit); the probe logs out when its client
// goes.
double probe_delay_micros(const LinkedChain& chain, const std::string& nick) {
  auto watcher = log_in(chain.c, "w-" + nick);
  if (!watcher || !watch(*watcher, nick)) return -1;
  const auto started = LoadClock::now();
  auto probe = log_in(chain.a, nick);
  if (!probe || !arrival_read(*watcher, nick, std::chrono::seconds(30))) return -1;
  return micros_since(started);
}

std::uint64_t kib_of(const ChainServer& server) { return resident_kib(server.server.pid); }
// The server's live threads (its blocking pool grows with the jobs waiting at once).
std::uint64_t threads_of(const ChainServer& server) { return status_kib(server.server.pid, "Threads:"); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t seconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const std::size_t rate = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const bool distinct = argc > 3 && std::string_view(argv[3]) == "distinct";
  const std::size_t burst = std::max<std::size_t>(rate / kTicksPerSecond, 1);
  raise_descriptor_limit();
  LinkedChain chain;
  if (!chain.form()) return 1;

  std::vector<double> idle;
  for (std::size_t i = 0; i < kIdleProbes; ++i) {
    const double delay = probe_delay_micros(chain, "idle-probe-" + std::to_string(i));
    if (delay < 0) return std::fprintf(stderr, "C did not see an idle probe\n"), 1;
    idle.push_back(delay);
  }

  std::vector<double> loaded;
  std::vector<std::array<std::uint64_t, 3>> memory;   // A, B, C each second
  std::vector<std::array<std::uint64_t, 3>> threads;  // the same
  std::size_t logins = 0;
  std::size_t missed = 0;
  const double cpu_before = servers_cpu_micros(chain.all);
  std::array<double, 3> each_before{};
  for (std::size_t i = 0; i < 3; ++i) each_before[i] = process_cpu_micros(chain.all[i]->server.pid);
  const auto load_started = LoadClock::now();
  for (std::size_t second = 0; second < seconds; ++second) {
    for (std::size_t tick = 0; tick < kTicksPerSecond; ++tick) {
      const auto tick_started = LoadClock::now();
      const std::size_t round = second * kTicksPerSecond + tick;
      // A cycle of ten bursts' names, each second the same; or new names for every burst.
      const std::string prefix = "r" + std::to_string(distinct ? round : tick) + "-";
      const std::vector<int> clients = log_in_burst(chain.a.server.port, burst, prefix, std::chrono::seconds(30));
      logins += clients.size();
      missed += burst - clients.size();
      for (const int fd : clients) ::close(fd);
      const auto spent = LoadClock::now() - tick_started;
      if (spent < kTick) std::this_thread::sleep_for(kTick - spent);
    }
    const double delay = probe_delay_micros(chain, "probe-" + std::to_string(second));
    if (delay < 0) return std::fprintf(stderr, "C did not see the probe of second %zu\n", second), 1;
    loaded.push_back(delay);
    memory.push_back({kib_of(chain.a), kib_of(chain.b), kib_of(chain.c)});
    threads.push_back({threads_of(chain.a), threads_of(chain.b), threads_of(chain.c)});
  }
  const double load_seconds = micros_since(load_started) / 1e6;
  const double cpu = servers_cpu_micros(chain.all) - cpu_before;
  std::array<double, 3> each{};
  for (std::size_t i = 0; i < 3; ++i) each[i] = process_cpu_micros(chain.all[i]->server.pid) - each_before[i];

  const double idle_median = percentile(idle, 0.5);
  const double loaded_median = percentile(loaded, 0.5);
  std::printf("names: %s, %zu a burst, %zu bursts a second, %zu seconds\n", distinct ? "new for every burst" : "a cycle of ten bursts'",
              burst, kTicksPerSecond, seconds);
  std::printf("logins on A: %zu (%.0f a second, %zu not acknowledged in time)\n", logins,
              static_cast<double>(logins) / load_seconds, missed);
  const double per = logins > 0 ? 1.0 / static_cast<double>(logins) : 0.0;
  std::printf("processor time of A, B and C: %.1f us a login (and its logout): A %.1f, B %.1f, C %.1f\n", cpu * per,
              each[0] * per, each[1] * per, each[2] * per);
  std::printf("probe login on A until C enters him: idle median %.0f us; under load median %.0f us, "
              "max %.0f us; ratio of the medians %.2f\n",
              idle_median, loaded_median, *std::max_element(loaded.begin(), loaded.end()),
              idle_median > 0 ? loaded_median / idle_median : 0.0);
  // The first second is the warm-up (buffers, caches, the names' first sight): the growth is
  // read from the end of it to the end of the run.
  const char* names[] = {"A", "B", "C"};
  for (std::size_t server = 0; server < 3; ++server) {
    const std::uint64_t first = memory.front()[server];
    const std::uint64_t last = memory.back()[server];
    const double growth = static_cast<double>(last) - static_cast<double>(first);
    const double span = static_cast<double>(memory.size() > 1 ? memory.size() - 1 : 1);
    std::uint64_t most_threads = 0;
    for (const auto& reading : threads) most_threads = std::max(most_threads, reading[server]);
    std::printf("resident memory of %s: %llu KiB after the first second, %llu KiB at the end (%+.0f KiB a second); "
                "threads %llu at the end, at most %llu\n",
                names[server], static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                growth / span, static_cast<unsigned long long>(threads.back()[server]),
                static_cast<unsigned long long>(most_threads));
  }
  return 0;
}
