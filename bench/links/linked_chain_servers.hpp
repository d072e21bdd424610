#pragma once
// Three real servers in a chain on loopback for the benchmarks that time the links: A
// (127.0.0.1) dials B (127.0.0.2), B dials C (127.0.0.3), each on a data root of its own with
// one secret proving every link, started so that A's link to B forms first and then B's to C (C
// is told of A with B's state). Logged-in clients, whois asked until it answers online, and the
// processor time of the three.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/persistence/linked_server_admin.hpp"
#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace korvane::bench_support {

inline constexpr std::string_view kChainSecret = "bench-chain-secret";
inline constexpr std::uint16_t kWhoisType = 603;
inline constexpr std::uint16_t kWhoisOnlineType = 604;
inline constexpr std::uint16_t kNoticeType = 404;
inline constexpr std::uint16_t kWhowasType = 605;
inline constexpr std::uint16_t kHotlistAddType = 207;
inline constexpr std::uint16_t kHotlistAckType = 301;
inline constexpr std::uint16_t kSignOnType = 209;

struct ChainServer {
  explicit ChainServer(std::string address) : ip(std::move(address)) {}
  std::string ip;
  LoadBenchServer server;
};

inline bool add_link_row(const db::MainDatabase& database, const ChainServer& peer, bool dials) {
  server_link_persistence::CreateLinkedServerRequest create;
  create.hostname = peer.ip;
  create.port = peer.server.client_port_held.port();
  create.password = protocol::SecretBytes(kChainSecret);
  create.remote_password = protocol::SecretBytes(kChainSecret);
  create.authentication = server_link_persistence::LinkAuthMode::Password;
  create.auto_reconnect = dials;
  create.reconnect_seconds = 1;
  return server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value();
}

// `rows` writes what else the run needs into the server's database (false: give up); `more`
// changes the settings further (empty: nothing more).
inline bool start(ChainServer& chain_server, const std::string& name, const std::vector<std::pair<ChainServer*, bool>>& peers,
                  const std::function<bool(const db::MainDatabase&)>& rows = {},
                  const std::function<void(open_nap_settings::OpenNapSettings&)>& more = {}) {
  const auto adjust = [&](open_nap_settings::OpenNapSettings& settings) {
    settings.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address(chain_server.ip),
                                                              chain_server.server.client_port_held.port()}};
    settings.server_fqdn = chain_server.ip;
    settings.display_name = name;
    if (more) more(settings);
  };
  const auto seed = [&](const db::MainDatabase& database) {
    for (const auto& [peer, dials] : peers) {
      if (!add_link_row(database, *peer, dials)) return false;
    }
    return !rows || rows(database);
  };
  return chain_server.server.start("chain-" + name, adjust, seed);
}

inline std::unique_ptr<test_helpers::LoopbackFrameConnection> log_in(const ChainServer& at, const std::string& name) {
  auto client = std::make_unique<test_helpers::LoopbackFrameConnection>(at.ip, at.server.port);
  if (!client->connected() || !client->send(2, name + " pw 6699 \"bench-client 1.0\" 3") ||
      !bench_support::await_type(*client, 3)) {
    return nullptr;
  }
  return client;
}

// Asks whois of `nick` again after each answer that does not show the user online, until one
// does (true) or the limit passes.
inline bool whois_until_online(test_helpers::LoopbackFrameConnection& asker, const std::string& nick, std::chrono::seconds limit) {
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

inline double servers_cpu_micros(const std::vector<ChainServer*>& servers) {
  double total = 0;
  for (const auto* s : servers) total += process_cpu_micros(s->server.pid);
  return total;
}

// Puts `nick` on the watcher's hot list and waits for the acknowledgement.
inline bool watch(test_helpers::LoopbackFrameConnection& watcher, const std::string& nick) {
  return watcher.send(kHotlistAddType, nick) && await_type(watcher, kHotlistAckType);
}

// Whether the watcher reads the arrival of `nick` within the limit.
inline bool arrival_read(test_helpers::LoopbackFrameConnection& watcher, const std::string& nick, std::chrono::seconds limit) {
  return watcher
      .next_matching([&](const test_helpers::LoopbackFrame& f) { return f.type == kSignOnType && f.payload.starts_with(nick + " "); },
                     limit)
      .has_value();
}

// The three started and linked, A's link first, with a logged-in client of each that saw the
// links form (kept so that the chain stays as it was seen); false, with a line, when one did not.
struct LinkedChain {
  ChainServer a{"127.0.0.1"};
  ChainServer b{"127.0.0.2"};
  ChainServer c{"127.0.0.3"};
  std::vector<ChainServer*> all{&a, &b, &c};
  std::unique_ptr<test_helpers::LoopbackFrameConnection> marker;
  std::unique_ptr<test_helpers::LoopbackFrameConnection> on_a;
  std::unique_ptr<test_helpers::LoopbackFrameConnection> on_b;
  std::unique_ptr<test_helpers::LoopbackFrameConnection> on_c;
  // What else A's database holds before it starts (accounts a run logs in with); empty: nothing.
  std::function<bool(const db::MainDatabase&)> a_rows;
  // What each of the three changes of its settings beyond the chain's own (empty: nothing).
  std::function<void(open_nap_settings::OpenNapSettings&)> settings;
  // What else each of the three holds in its database before it starts (after A's own rows);
  // empty: nothing.
  std::function<bool(const db::MainDatabase&)> every_rows;

  LinkedChain() = default;
  LinkedChain(const LinkedChain&) = delete;
  LinkedChain& operator=(const LinkedChain&) = delete;
  // Every server started is stopped on every way out.
  ~LinkedChain() {
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)->server.process) (*it)->server.stop();
    }
  }

  bool form() {
    const auto rows_of_a = [this](const db::MainDatabase& database) {
      return (!a_rows || a_rows(database)) && (!every_rows || every_rows(database));
    };
    if (!start(a, "a", {{&b, true}}, rows_of_a, settings) ||
        !start(b, "b", {{&a, false}, {&c, true}}, every_rows, settings)) {
      return false;
    }
    marker = log_in(a, "chain-marker");
    on_b = log_in(b, "asker-b");
    if (!marker || !on_b || !whois_until_online(*on_b, "chain-marker", std::chrono::seconds(120))) {
      return std::fprintf(stderr, "A and B did not link\n"), false;
    }
    if (!start(c, "c", {{&b, false}}, every_rows, settings)) return false;
    on_a = log_in(a, "asker-a");
    on_c = log_in(c, "asker-c");
    if (!on_a || !on_c || !whois_until_online(*on_c, "asker-b", std::chrono::seconds(120))) {
      return std::fprintf(stderr, "B and C did not link\n"), false;
    }
    // The far end's users are known at the other end too: a search or message from C is
    // answered on A only for a user A knows through B.
    if (!whois_until_online(*on_a, "asker-c", std::chrono::seconds(60))) {
      return std::fprintf(stderr, "C's users did not reach A through B\n"), false;
    }
    return true;
  }
};

}  // namespace korvane::bench_support
