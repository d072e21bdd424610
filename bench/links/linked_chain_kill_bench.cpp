// A kill across a chain of three real servers on loopback (A dials B, B dials C): a Moderator on
// A kills a user logged in on C, and the time from sending the kill (610) on A to the moment C
// closes the victim's connection is measured, round after round with a fresh victim whom A
// already knows. The reference, in the same run, is a Moderator on C killing a user on C. The
// two run in turn in ten blocks, the first of a block moving on by one every block, so that a
// change of the machine's load falls on both; median, 90th and 99th percentiles, the relayed
// median as a ratio to the local one (the goal is at most 2), and the three servers' processor
// time a kill. Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_linked_chain_kill_bench [kills of each kind, 200]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "linked_chain_servers.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using namespace korvane::bench_support;

constexpr std::uint16_t kKill = 610;
constexpr std::size_t kBlocks = 10;
constexpr std::uint8_t kModerator = 2;
constexpr auto kCloseLimit = std::chrono::seconds(10);

struct KillPath {
  const char* what;
  LoopbackFrameConnection& killer;
  std::string prefix;  // of the victims' names
  std::vector<double> times;
  std::array<double, 3> cpu{};  // microseconds of A, B and C over the measured kills
};

// Whatever the killer was told so far (the kill's notices), so that its queue never fills.
void drain(LoopbackFrameConnection& client) {
  while (client.next(std::chrono::milliseconds(0))) {
  }
}

// One victim logged in on C and known to the killer's server; then the kill, timed until C
// closes the victim's connection. Microseconds, or negative when a step failed.
double kill_round(KillPath& path, const LinkedChain& chain, std::size_t round, std::array<double, 3>& cpu) {
  const std::string victim = path.prefix + std::to_string(round);
  auto client = log_in(chain.c, victim);
  if (!client || !whois_until_online(path.killer, victim, std::chrono::seconds(30))) return -1;
  drain(path.killer);
  std::array<double, 3> before{};
  for (std::size_t i = 0; i < 3; ++i) before[i] = server_run_micros(chain.all[i]->server.pid);
  const auto start = LoadClock::now();
  if (!path.killer.send(kKill, victim + " bench")) return -1;
  if (!client->closed_within(kCloseLimit)) return -1;
  const double micros = micros_since(start);
  for (std::size_t i = 0; i < 3; ++i) cpu[i] += server_run_micros(chain.all[i]->server.pid) - before[i];
  return micros;
}

bool kill_block(KillPath& path, const LinkedChain& chain, std::size_t kills) {
  for (std::size_t i = 0; i < kills; ++i) {
    const double micros = kill_round(path, chain, path.times.size(), path.cpu);
    if (micros < 0) return std::fprintf(stderr, "%s: kill %zu failed\n", path.what, path.times.size()), false;
    path.times.push_back(micros);
  }
  return true;
}

void print_path(const KillPath& path, double reference_median) {
  const double count = static_cast<double>(path.times.size());
  const double median = percentile(path.times, 0.5);
  std::printf("%s: median %.1f us, p90 %.1f us, p99 %.1f us, median as a ratio to the local one %.2f; "
              "server processor time a kill: A %.1f us, B %.1f us, C %.1f us\n",
              path.what, median, percentile(path.times, 0.9), percentile(path.times, 0.99),
              reference_median > 0 ? median / reference_median : 0.0, path.cpu[0] / count, path.cpu[1] / count,
              path.cpu[2] / count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t kills = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  LinkedChain chain;
  // Both killers' accounts live on A; C takes A's accounts through B as the chain forms.
  chain.a_rows = [](const db::MainDatabase& database) {
    return store_bench_account(database, "killer-a", "pw", kModerator) &&
           store_bench_account(database, "killer-c", "pw", kModerator);
  };
  if (!chain.form()) return 1;
  auto killer_a = log_in(chain.a, "killer-a");
  auto killer_c = log_in(chain.c, "killer-c");
  if (!killer_a || !killer_c) return std::fprintf(stderr, "the killers did not log in\n"), 1;

  KillPath relayed{"relayed kill, the command on A, the victim on C", *killer_a, "far", {}, {}};
  KillPath local{"local kill on C", *killer_c, "near", {}, {}};
  std::array<KillPath*, 2> paths{&local, &relayed};
  const std::size_t per_block = std::max<std::size_t>(1, kills / kBlocks);
  // One warm-up kill of each kind, not counted.
  for (KillPath* path : paths) {
    std::array<double, 3> ignored{};
    if (kill_round(*path, chain, 1'000'000, ignored) < 0) {
      return std::fprintf(stderr, "%s: the warm-up kill failed\n", path->what), 1;
    }
  }
  for (std::size_t block = 0; block < kBlocks; ++block) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!kill_block(*paths[(block + i) % paths.size()], chain, per_block)) return 1;
    }
  }
  const double reference = percentile(local.times, 0.5);
  print_path(local, reference);
  print_path(relayed, reference);
  return 0;
}
