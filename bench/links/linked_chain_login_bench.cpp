// The time a login takes to reach the far end of a chain of three real servers on loopback: A
// (127.0.0.1) dials B (127.0.0.2), B dials C (127.0.0.3). Each round logs a fresh user into A and
// times, from the login request, until a watcher on C who has the user in his hot list reads the
// arrival (209), sent when C enters the user, the moment whois on C starts to answer for him (two
// hops); the reference is the same login on A until a watcher on A reads it, measured in the same
// run, the two in turn, the order swapped every round, so that a change of the machine's load
// falls on both. (Asking whois again and again instead would run into the watcher's command
// flood limit.) Not a Google Benchmark: it prints the median and 90th percentile of both, their
// ratio (the goal is at most 2) and the processor time of the three servers per login of each
// kind.
//
//   korvane_linked_chain_login_bench [rounds]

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


// The watchers of one server: a session takes a bounded number of hot-list additions, so a fresh
// one logs in after every few rounds.
struct Watchers {
  const ChainServer& at;
  std::string prefix;
  std::unique_ptr<LoopbackFrameConnection> current;
  std::size_t uses = 0;
  std::size_t logins = 0;
  LoopbackFrameConnection* next() {
    constexpr std::size_t kNamesPerWatcher = 20;
    if (!current || uses == kNamesPerWatcher) {
      current = log_in(at, prefix + std::to_string(logins++));
      uses = 0;
    }
    ++uses;
    return current.get();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  LinkedChain chain;
  if (!chain.form()) return 1;
  const ChainServer& a = chain.a;
  const ChainServer& c = chain.c;
  const std::vector<ChainServer*>& all = chain.all;

  Watchers a_watchers{a, "watcher-a-", {}, 0, 0};
  Watchers c_watchers{c, "watcher-c-", {}, 0, 0};
  std::vector<double> far;
  std::vector<double> near;
  double far_cpu = 0;
  double near_cpu = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool two_hops = (round + turn) % 2 == 0;
      const std::string nick = std::string(two_hops ? "far-" : "near-") + std::to_string(round);
      LoopbackFrameConnection* next_watcher = (two_hops ? c_watchers : a_watchers).next();
      if (!next_watcher) return std::fprintf(stderr, "a watcher did not log in\n"), 1;
      LoopbackFrameConnection& watcher = *next_watcher;
      if (!watch(watcher, nick)) return std::fprintf(stderr, "the hot list took no %s\n", nick.c_str()), 1;
      const double cpu_before = servers_cpu_micros(all);
      const auto started = LoadClock::now();
      auto user = log_in(a, nick);
      if (!user || !arrival_read(watcher, nick, std::chrono::seconds(30))) {
        return std::fprintf(stderr, "%s was not seen in time\n", nick.c_str()), 1;
      }
      (two_hops ? far : near).push_back(bench_support::micros_since(started));
      (two_hops ? far_cpu : near_cpu) += servers_cpu_micros(all) - cpu_before;
    }
  }
  const double far_median = bench_support::percentile(far, 0.5);
  const double near_median = bench_support::percentile(near, 0.5);
  std::printf("logins per kind: %zu\n", rounds);
  std::printf("login on A until a watcher on C reads it (two hops): median %.0f us, p90 %.0f us, %.0f us processor time a login\n",
              far_median, bench_support::percentile(far, 0.9), far_cpu / static_cast<double>(rounds));
  std::printf("login on A until a watcher on A reads it (reference): median %.0f us, p90 %.0f us, %.0f us processor time a login\n",
              near_median, bench_support::percentile(near, 0.9), near_cpu / static_cast<double>(rounds));
  std::printf("ratio of the medians: %.2f (goal: at most 2)\n", near_median > 0 ? far_median / near_median : 0.0);
  return 0;
}
