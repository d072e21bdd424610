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

#include "links/persistence/linked_server_admin.hpp"
#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using korvane::bench_support::LoadBenchServer;
using korvane::bench_support::LoadClock;

constexpr std::string_view kSecret = "bench-chain-secret";
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhowasType = 605;
constexpr std::uint16_t kHotlistAddType = 207;
constexpr std::uint16_t kHotlistAckType = 301;
constexpr std::uint16_t kSignOnType = 209;

struct ChainServer {
  explicit ChainServer(std::string address) : ip(std::move(address)) {}
  std::string ip;
  LoadBenchServer server;
};

bool add_link_row(const db::MainDatabase& database, const ChainServer& peer, bool dials) {
  server_link_persistence::CreateLinkedServerRequest create;
  create.hostname = peer.ip;
  create.port = peer.server.client_port_held.port();
  create.password = protocol::SecretBytes(kSecret);
  create.remote_password = protocol::SecretBytes(kSecret);
  create.authentication = server_link_persistence::LinkAuthMode::Password;
  create.auto_reconnect = dials;
  create.reconnect_seconds = 1;
  return server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value();
}

bool start(ChainServer& chain_server, const std::string& name, const std::vector<std::pair<ChainServer*, bool>>& peers) {
  const auto adjust = [&](open_nap_settings::OpenNapSettings& settings) {
    settings.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address(chain_server.ip),
                                                              chain_server.server.client_port_held.port()}};
    settings.server_fqdn = chain_server.ip;
    settings.display_name = name;
  };
  const auto seed = [&](const db::MainDatabase& database) {
    for (const auto& [peer, dials] : peers) {
      if (!add_link_row(database, *peer, dials)) return false;
    }
    return true;
  };
  return chain_server.server.start("chain-" + name, adjust, seed);
}

std::unique_ptr<LoopbackFrameConnection> log_in(const ChainServer& at, const std::string& name) {
  auto client = std::make_unique<LoopbackFrameConnection>(at.ip, at.server.port);
  if (!client->connected() || !client->send(2, name + " pw 6699 \"bench-client 1.0\" 3") ||
      !bench_support::await_type(*client, 3)) {
    return nullptr;
  }
  return client;
}

// Asks whois of `nick` again after each answer that does not show the user online, until one
// does (true) or the limit passes.
bool whois_until_online(LoopbackFrameConnection& asker, const std::string& nick, std::chrono::seconds limit) {
  const auto deadline = LoadClock::now() + limit;
  while (LoadClock::now() < deadline) {
    if (!asker.send(kWhoisType, nick)) return false;
    while (auto frame = asker.next(std::chrono::seconds(2))) {
      if (frame->type == kWhoisOnlineType && frame->payload.starts_with(nick + " ")) return true;
      if (frame->type == kNoticeType || frame->type == kWhowasType) break;
    }
  }
  return false;
}

// Puts `nick` on the watcher's hot list and waits for the acknowledgement.
bool watch(LoopbackFrameConnection& watcher, const std::string& nick) {
  return watcher.send(kHotlistAddType, nick) && bench_support::await_type(watcher, kHotlistAckType);
}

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

// Whether the watcher reads the arrival of `nick` within the limit.
bool arrival_read(LoopbackFrameConnection& watcher, const std::string& nick, std::chrono::seconds limit) {
  return watcher
      .next_matching([&](const LoopbackFrame& f) { return f.type == kSignOnType && f.payload.starts_with(nick + " "); },
                     limit)
      .has_value();
}

double servers_cpu_micros(const std::vector<ChainServer*>& servers) {
  double total = 0;
  for (const auto* s : servers) total += bench_support::process_cpu_micros(s->server.pid);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  ChainServer a("127.0.0.1");
  ChainServer b("127.0.0.2");
  ChainServer c("127.0.0.3");
  const std::vector<ChainServer*> all{&a, &b, &c};
  // Every server started is stopped on every way out.
  struct StopAll {
    const std::vector<ChainServer*>& servers;
    ~StopAll() {
      for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
        if ((*it)->server.process) (*it)->server.stop();
      }
    }
  } stop_all{all};
  // A's link to B forms first, then B's to C, so that C is told of A with B's state.
  if (!start(a, "a", {{&b, true}}) || !start(b, "b", {{&a, false}, {&c, true}})) return 1;
  auto marker = log_in(a, "chain-marker");
  auto on_b = log_in(b, "asker-b");
  if (!marker || !on_b || !whois_until_online(*on_b, "chain-marker", std::chrono::seconds(120))) {
    return std::fprintf(stderr, "A and B did not link\n"), 1;
  }
  if (!start(c, "c", {{&b, false}})) return 1;
  auto on_a = log_in(a, "asker-a");
  auto on_c = log_in(c, "asker-c");
  if (!on_a || !on_c || !whois_until_online(*on_c, "asker-b", std::chrono::seconds(120))) {
    return std::fprintf(stderr, "B and C did not link\n"), 1;
  }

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
