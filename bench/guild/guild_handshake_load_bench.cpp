// Load test of the guild acceptor on the real binary: inbound guild handshakes (Hello,
// HelloReply, InitiatorProof, AcceptorProof, each proof computed here with OpenSSL) one after
// another on the client port, against plain connections to the same port that each exchange one
// ordinary client frame (a login and its acknowledgement), measured in the same run. Not a Google
// Benchmark: it prints the two rates and their ratio (the goal is at least 0.5).
//
//   korvane_guild_handshake_load_bench [rounds]

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/guild_peer_client.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "load_bench_server.hpp"

namespace {

using namespace korvane::test_helpers;
using korvane::bench_support::rounds_per_second;

constexpr std::string_view kKey = "bench-guild-key-0123456789abcdef";

// One whole handshake as the initiator; whether the acceptor's proof came and was right.
bool handshake(std::uint16_t port) {
  LoopbackFrameConnection peer(port);
  return play_guild_handshake(peer, "alpha", kKey);
}

bool plain_exchange(std::uint16_t port, std::size_t round) {
  LoopbackFrameConnection client(port);
  if (!client.send(2, "plain" + std::to_string(round) + " any-password 0 \"bench 1.0\" 3")) return false;
  const auto ack = client.next(std::chrono::seconds(10));
  return ack && ack->type == 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked > 0 ? asked : 2'000;
  korvane::bench_support::LoadBenchServer load_server;
  const auto seed = [](const korvane::db::MainDatabase& database) {
    korvane::server_link_persistence::GuildPeerRequest peer;
    peer.hostname = "alpha";
    peer.port = 8888;
    peer.key = korvane::protocol::SecretBytes(kKey);
    return korvane::server_link_persistence::create_guild_peer(database, peer).has_value();
  };
  const auto adjust = [](korvane::open_nap_settings::OpenNapSettings& settings) {
    settings.server_fqdn = "beta";
    settings.reconnect_cooldown_enabled = false;
  };
  if (!load_server.start("guild-handshake", adjust, seed)) return 1;
  const std::uint16_t port = load_server.port;
  // Warm both paths, then measure them one after the other in the same run.
  (void)handshake(port);
  (void)plain_exchange(port, rounds + 1);
  const double guild = rounds_per_second(rounds, [port](std::size_t) { return handshake(port); });
  const double plain = rounds_per_second(rounds, [port](std::size_t i) { return plain_exchange(port, i); });
  std::printf("inbound guild handshakes: %.0f/s\n", guild);
  std::printf("plain connects with one client frame: %.0f/s\n", plain);
  std::printf("ratio: %.2f (goal at least 0.5)\n", plain > 0 ? guild / plain : 0.0);
  load_server.stop();
  return guild > 0 && plain > 0 ? 0 : 1;
}
