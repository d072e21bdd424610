// Load test of the client listener on the real binary: a data root listening on one loopback
// port, 10,000 connections opened that then stay idle (no first frame), and the server's
// resident memory per connection and accept rate. Not a Google Benchmark: the figures come from
// the server process, so it prints them itself.
//
//   korvane_connection_load_bench [connections]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_server.hpp"

namespace {

using namespace korvane::test_helpers;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t connections = asked > 0 ? asked : 10'000;  // other arguments are the benchmarks' own
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  // Unregistered users are admitted too, which connections that never send a frame do not meet.
  korvane::bench_support::LoadBenchServer load_server;
  if (!load_server.start("connection")) return 1;
  const pid_t server = load_server.pid;
  const std::uint16_t port = load_server.port;
  const std::uint64_t rss_before = resident_kib(server);
  const std::size_t fds_before = open_descriptor_count(server);

  std::vector<int> clients;
  clients.reserve(connections);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < connections; ++i) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
      std::fprintf(stderr, "connection %zu failed\n", i);
      break;
    }
    clients.push_back(fd);
  }
  const double connecting = std::chrono::duration<double>(Clock::now() - start).count();
  // Accepted once the server holds a descriptor for each.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t held = 0;
  while (Clock::now() < deadline && (held = open_descriptor_count(server) - fds_before) < clients.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t rss_after = resident_kib(server);

  std::printf("connections opened: %zu, accepted: %zu\n", clients.size(), held);
  std::printf("accept rate: %.0f connections/s (%.3f s; the connects returned after %.3f s)\n",
              static_cast<double>(held) / seconds, seconds, connecting);
  std::printf("resident memory: %llu KiB before, %llu KiB after: %.2f KiB per connection\n",
              static_cast<unsigned long long>(rss_before), static_cast<unsigned long long>(rss_after),
              held == 0 ? 0.0 : static_cast<double>(rss_after - rss_before) / static_cast<double>(held));

  for (const int fd : clients) ::close(fd);
  load_server.stop();
  return 0;
}
