// Load test of a guild peer connection on the real binary: the benchmark proves itself as the
// guild peer alpha, then sends Ping after Ping and waits for each Pong, against the same frames
// echoed by a plain loopback socket of this process, measured in the same run. It then opens
// idle guild connections for many peers and reports the server's resident memory per connection.
// The two run in turn, in ten blocks each, the order swapped every block, so that a change of the
// machine's load falls on both. Not a Google Benchmark: it prints the two rates, their ratio (the
// goal is at least 0.7), the processor time per round trip of the server (all its threads) and
// of the echo thread, and the memory figure.
//
//   korvane_guild_ping_pong_bench [round trips] [idle connections]

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/guild_peer_client.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "load_bench_server.hpp"

namespace {

using namespace korvane::test_helpers;
using korvane::bench_support::rounds_per_second;

constexpr std::string_view kKey = "bench-guild-key-0123456789abcdef";

std::string peer_name(std::size_t index) { return "peer" + std::to_string(index); }

// A proved connection of the peer, past the server's initial exchange (its ServerList and
// UserCount); none when the handshake fails.
std::unique_ptr<LoopbackFrameConnection> proved_peer(std::uint16_t port, const std::string& name) {
  auto peer = std::make_unique<LoopbackFrameConnection>(port);
  if (!play_guild_handshake(*peer, name, kKey)) return nullptr;
  for (int frames = 0; frames < 2; ++frames) {
    if (!peer->next(std::chrono::seconds(10))) return nullptr;
  }
  return peer;
}

// Loopback echo of whatever one client sends, on a thread of its own.
class PlainEcho {
 public:
  PlainEcho() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char buffer[4096];
      while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      ::close(fd);
    });
  }
  ~PlainEcho() {
    thread_.join();
    ::close(listener_);
  }
  // The echo thread's processor time so far, in microseconds.
  double cpu_micros() {
    clockid_t clock{};
    timespec now{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || ::clock_gettime(clock, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  }
  std::uint16_t port = 0;

 private:
  int listener_ = -1;
  std::thread thread_;
};

bool ping_round(LoopbackFrameConnection& connection, std::size_t round) {
  const std::string cookie = std::to_string(round + 1);
  if (!connection.send(9004, cookie)) return false;
  const auto answer = connection.next(std::chrono::seconds(10));
  return answer && answer->type == 9005 && answer->payload == cookie;
}

bool echo_round(LoopbackFrameConnection& connection, std::size_t round) {
  const std::string cookie = std::to_string(round + 1);
  if (!connection.send(9004, cookie)) return false;
  const auto answer = connection.next(std::chrono::seconds(10));
  return answer && answer->type == 9004 && answer->payload == cookie;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked_rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked_rounds > 0 ? asked_rounds : 20'000;
  const std::size_t asked_idle = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t idle = asked_idle > 0 ? asked_idle : 200;
  korvane::bench_support::LoadBenchServer load_server;
  const auto seed = [idle](const korvane::db::MainDatabase& database) {
    // The peers are never dialled back: auto-reconnect off and no listener at their port.
    for (std::size_t i = 0; i <= idle; ++i) {
      korvane::server_link_persistence::GuildPeerRequest peer;
      peer.hostname = peer_name(i);
      peer.port = 9;
      peer.connect_host = "127.0.0.1";
      peer.auto_reconnect = false;
      peer.key = korvane::protocol::SecretBytes(kKey);
      if (!korvane::server_link_persistence::create_guild_peer(database, peer).has_value()) return false;
    }
    return true;
  };
  const auto adjust = [](korvane::open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = "beta"; };
  if (!load_server.start("guild-ping-pong", adjust, seed)) return 1;
  const std::uint16_t port = load_server.port;

  auto guild = proved_peer(port, peer_name(0));
  if (!guild) return std::fprintf(stderr, "the guild handshake failed\n"), 1;
  PlainEcho echo;
  LoopbackFrameConnection plain(echo.port);
  // Warm both paths, then measure them in turn.
  (void)ping_round(*guild, rounds);
  (void)echo_round(plain, rounds);
  constexpr std::size_t kBlocks = 10;
  const std::size_t block_rounds = std::max<std::size_t>(1, rounds / kBlocks);
  double guild_seconds = 0;
  double plain_seconds = 0;
  double server_cpu = 0;
  double echo_cpu = 0;
  const auto guild_block = [&] {
    const double cpu_before = korvane::bench_support::server_run_micros(load_server.pid);
    const double rate = rounds_per_second(block_rounds, [&](std::size_t i) { return ping_round(*guild, i); });
    server_cpu += korvane::bench_support::server_run_micros(load_server.pid) - cpu_before;
    guild_seconds += rate > 0 ? static_cast<double>(block_rounds) / rate : 0;
    return rate > 0;
  };
  const auto plain_block = [&] {
    const double cpu_before = echo.cpu_micros();
    const double rate = rounds_per_second(block_rounds, [&](std::size_t i) { return echo_round(plain, i); });
    echo_cpu += echo.cpu_micros() - cpu_before;
    plain_seconds += rate > 0 ? static_cast<double>(block_rounds) / rate : 0;
    return rate > 0;
  };
  bool measured = true;
  for (std::size_t block = 0; block < kBlocks && measured; ++block) {
    measured = block % 2 == 0 ? guild_block() && plain_block() : plain_block() && guild_block();
  }
  plain.close();
  if (!measured) return std::fprintf(stderr, "a round trip failed\n"), 1;
  const auto total_rounds = static_cast<double>(block_rounds * kBlocks);
  const double guild_rate = total_rounds / guild_seconds;
  const double plain_rate = total_rounds / plain_seconds;

  const auto before = resident_kib(load_server.pid);
  std::vector<std::unique_ptr<LoopbackFrameConnection>> idle_peers;
  for (std::size_t i = 1; i <= idle; ++i) {
    auto peer = proved_peer(port, peer_name(i));
    if (!peer) return std::fprintf(stderr, "idle peer %zu was not proved\n", i), 1;
    idle_peers.push_back(std::move(peer));
  }
  // One more round trip on the first connection, so every registration has been handled.
  (void)ping_round(*guild, rounds + 1);
  const auto after = resident_kib(load_server.pid);

  std::printf("guild Ping/Pong round trips: %.0f/s\n", guild_rate);
  std::printf("plain loopback echo round trips: %.0f/s\n", plain_rate);
  std::printf("ratio: %.2f (goal at least 0.7)\n", plain_rate > 0 ? guild_rate / plain_rate : 0.0);
  std::printf("processor time per round trip: server %.2f us, echo thread %.2f us\n", server_cpu / total_rounds,
              echo_cpu / total_rounds);
  std::printf("resident memory per idle guild connection: %.1f KiB (%zu connections)\n",
              (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(idle), idle);
  idle_peers.clear();
  guild.reset();
  load_server.stop();
  return guild_rate > 0 && plain_rate > 0 ? 0 : 1;
}
