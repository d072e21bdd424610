#pragma once
// Two real servers of this build, alpha (Al) and beta (Bt), that list each other as guild peers
// on loopback, for the benchmarks that measure a path across the guild against the same path on
// one server.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "links/persistence/guild_peer_rows.hpp"
#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace korvane::bench_support {

inline constexpr std::string_view kGuildPairKey = "bench-guild-pair-key-0123456789ab";

// The server lists the other as its guild peer at 127.0.0.1 on the other's client port.
inline std::function<bool(const db::MainDatabase&)> guild_peer_seed(std::string other, std::uint16_t other_port) {
  return [other = std::move(other), other_port](const db::MainDatabase& database) {
    server_link_persistence::GuildPeerRequest peer;
    peer.hostname = other;
    peer.port = other_port;
    peer.connect_host = "127.0.0.1";
    peer.enabled = true;
    peer.auto_reconnect = true;
    peer.key = protocol::SecretBytes(kGuildPairKey);
    return server_link_persistence::create_guild_peer(database, peer).has_value();
  };
}

// The server's name and abbreviation, then whatever else the benchmark changes.
inline std::function<void(open_nap_settings::OpenNapSettings&)> guild_member_settings(
    std::string name, std::string abbreviation, std::function<void(open_nap_settings::OpenNapSettings&)> more = {}) {
  return [name = std::move(name), abbreviation = std::move(abbreviation),
          more = std::move(more)](open_nap_settings::OpenNapSettings& settings) {
    settings.server_fqdn = name;
    settings.display_name = abbreviation;
    if (more) more(settings);
  };
}

struct GuildBenchPair {
  LoadBenchServer alpha;
  LoadBenchServer beta;

  // Both started, each listing the other (and given `seed` too, when there is one); false
  // (nothing left running) when one did not start.
  bool start(const std::string& run, const std::function<void(open_nap_settings::OpenNapSettings&)>& more = {},
             const std::function<bool(const db::MainDatabase&)>& seed = {}) {
    const std::uint16_t alpha_port = alpha.client_port_held.port();
    const std::uint16_t beta_port = beta.client_port_held.port();
    const auto seeded = [&seed](std::function<bool(const db::MainDatabase&)> peer) {
      return [peer = std::move(peer), &seed](const db::MainDatabase& database) {
        return peer(database) && (!seed || seed(database));
      };
    };
    if (!alpha.start(run + "-alpha", guild_member_settings("alpha", "Al", more),
                     seeded(guild_peer_seed("beta", beta_port)))) {
      return false;
    }
    if (!beta.start(run + "-beta", guild_member_settings("beta", "Bt", more),
                    seeded(guild_peer_seed("alpha", alpha_port)))) {
      alpha.stop();
      return false;
    }
    return true;
  }
  void stop() {
    beta.stop();
    alpha.stop();
  }
};

// Until the client's whois finds the user: the guild connection is up and the user announced.
inline bool wait_for_guild_user(test_helpers::LoopbackFrameConnection& client, std::string_view name) {
  constexpr std::uint16_t kWhois = 603, kWhoisAnswer = 604, kNotice = 404;
  const auto deadline = LoadClock::now() + std::chrono::seconds(60);
  while (LoadClock::now() < deadline) {
    if (!client.send(kWhois, name)) return false;
    while (auto frame = client.next(std::chrono::seconds(2))) {
      if (frame->type == kWhoisAnswer) return true;
      if (frame->type == kNotice) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace korvane::bench_support
