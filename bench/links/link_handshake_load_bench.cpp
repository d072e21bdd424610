// Load test of the link handshake on the real binary: a dialing server played by the benchmark
// connects, sends its hello (8000), answers the challenge (8005) with the proof of the password
// (8006) and reads the hello reply (8001), against client logins on connections of their own read
// up to their acknowledgement (2, then 3), measured in the same run. The dialing side takes the
// names of many listed peers in turn, so that the link one handshake registered has ended before
// its name comes round again. The two run in turn, in ten blocks each, the order swapped every
// block, so that a change of the machine's load falls on both. Not a Google Benchmark: it prints
// the two rates, their ratio of time per operation (the goal is at most 1.5) and the server's
// processor time per operation of each.
//
//   korvane_link_handshake_load_bench [rounds] [listed peers]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "links/persistence/linked_server_admin.hpp"
#include "links/transport/link_handshake.hpp"
#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"
#include "message_types.hpp"

namespace {

using namespace korvane::test_helpers;
namespace transport = korvane::server_link_transport;
using korvane::bench_support::rounds_per_second;

constexpr std::string_view kSecret = "bench-link-secret";
constexpr std::uint16_t kFirstPeerPort = 7000;

std::string peer_host(std::size_t index) { return "peer" + std::to_string(index) + ".example"; }

// The hello of the listed peer `index`, with a link id of its own: a link of another peer that
// has not yet been withdrawn would refuse a second server with the same id.
std::string hello_payload(std::size_t index) {
  const std::string host = peer_host(index);
  const auto port = static_cast<std::uint16_t>(kFirstPeerPort + index);
  const transport::LinkIdentityTexts identity{.software = "Korvane Server 1.1.6",
                                              .network_build = "19",
                                              .server_name = host,
                                              .extra = {},
                                              .link_id = static_cast<std::int32_t>(1000 + index)};
  const auto hello = transport::encode_link_hello(host, port, identity, {}, true);
  return hello ? std::string(hello->payload.view()) : std::string();
}

// One whole handshake as the listed peer `index`: whether the hello reply came.
bool handshake(std::uint16_t port, std::size_t index) {
  LoopbackFrameConnection peer(port);
  if (!peer.send(8000, hello_payload(index))) return false;
  const auto challenge = peer.next(std::chrono::seconds(10));
  if (!challenge || challenge->type != korvane::protocol::kLinkChallengeType) {
    return std::fprintf(stderr, "peer %zu: no challenge\n", index), false;
  }
  const auto proof = transport::compute_link_proof(challenge->payload, korvane::protocol::SecretBytes(kSecret));
  if (!peer.send(korvane::protocol::kLinkProofType, proof.expose().view())) return false;
  const auto reply = peer.next(std::chrono::seconds(10));
  if (!reply || reply->type != korvane::protocol::kLinkHelloReplyType) {
    return std::fprintf(stderr, "peer %zu: no hello reply\n", index), false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked > 0 ? asked : 5'000;
  const std::size_t asked_peers = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t peers = asked_peers > 0 ? asked_peers : 64;
  korvane::bench_support::LoadBenchServer load_server;
  // Listed peers the server never dials (auto-reconnect off), each proving the same password.
  const auto seed = [peers](const korvane::db::MainDatabase& database) {
    for (std::size_t i = 0; i < peers; ++i) {
      korvane::server_link_persistence::CreateLinkedServerRequest create;
      create.hostname = peer_host(i);
      create.port = static_cast<std::uint16_t>(kFirstPeerPort + i);
      create.password = korvane::protocol::SecretBytes("own-secret");
      create.remote_password = korvane::protocol::SecretBytes(kSecret);
      create.authentication = korvane::server_link_persistence::LinkAuthMode::Password;
      create.reconnect_seconds = 30;
      if (!korvane::server_link_persistence::create_linked_server({database, nullptr}, create, true)) return false;
    }
    return true;
  };
  const auto adjust = [](korvane::open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = "beta"; };
  if (!load_server.start("link-handshake", adjust, seed)) return 1;
  const std::uint16_t port = load_server.port;
  const pid_t pid = load_server.pid;

  // Warm both paths (each peer's first challenge sets up its cycle of challenges), then measure
  // them in turn.
  for (std::size_t i = 0; i < peers; ++i) {
    if (!handshake(port, i)) return load_server.stop(), 1;
  }
  if (!korvane::bench_support::log_in_client(port, "warm")) {
    return std::fprintf(stderr, "the warm-up login failed\n"), load_server.stop(), 1;
  }
  constexpr std::size_t kBlocks = 10;
  const std::size_t block_rounds = std::max<std::size_t>(1, rounds / kBlocks);
  std::size_t next_peer = 0;
  std::size_t next_login = 0;
  double link_seconds = 0;
  double login_seconds = 0;
  double link_cpu = 0;
  double login_cpu = 0;
  const auto link_block = [&] {
    const double cpu_before = korvane::bench_support::server_run_micros(pid);
    const double rate =
        rounds_per_second(block_rounds, [&](std::size_t) { return handshake(port, next_peer++ % peers); });
    link_cpu += korvane::bench_support::server_run_micros(pid) - cpu_before;
    link_seconds += rate > 0 ? static_cast<double>(block_rounds) / rate : 0;
    return rate > 0;
  };
  const auto login_block = [&] {
    const double cpu_before = korvane::bench_support::server_run_micros(pid);
    const double rate = rounds_per_second(block_rounds, [&](std::size_t) {
      return korvane::bench_support::log_in_client(port, "plain" + std::to_string(next_login++)) != nullptr;
    });
    login_cpu += korvane::bench_support::server_run_micros(pid) - cpu_before;
    login_seconds += rate > 0 ? static_cast<double>(block_rounds) / rate : 0;
    return rate > 0;
  };
  bool measured = true;
  for (std::size_t block = 0; block < kBlocks && measured; ++block) {
    measured = block % 2 == 0 ? link_block() && login_block() : login_block() && link_block();
  }
  if (!measured) return load_server.stop(), 1;
  const auto total = static_cast<double>(block_rounds * kBlocks);
  std::printf("link handshakes (hello to hello reply): %.0f/s\n", total / link_seconds);
  std::printf("client logins (login to acknowledgement): %.0f/s\n", total / login_seconds);
  std::printf("ratio of time per operation: %.2f (goal at most 1.5)\n", link_seconds / login_seconds);
  std::printf("server processor time per operation: handshake %.1f us, login %.1f us (%.2f)\n", link_cpu / total,
              login_cpu / total, login_cpu > 0 ? link_cpu / login_cpu : 0.0);
  load_server.stop();
  return 0;
}
