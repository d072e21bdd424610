// Transfer relay load test of the real binary: 1,000 unregistered clients log in over loopback,
// then 100,000 download requests (203) are relayed, each from one client to the next, and the
// time from a request's send to its 607 at the uploader is measured: requests per second and the
// latency percentiles. The reference, measured in the same run on the same sessions, is the same
// number of user pings (751), which command execution relays to the named user without any
// transfer policy. Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_transfer_load_bench [clients] [requests]

#include <cstdlib>
#include <string>
#include <vector>

#include "load_bench_server.hpp"
#include "transfer_load_clients.hpp"

int main(int argc, char** argv) {
  const std::size_t asked_clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t asked_requests = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t count = asked_clients > 1 ? asked_clients : 1'000;
  const std::size_t total = asked_requests > 0 ? asked_requests : 100'000;
  korvane::bench_support::raise_open_file_limit();

  korvane::bench_support::LoadBenchServer server;
  // No settle time: a request right after the login is not held back for the initial share list.
  const bool started = server.start("transfer-load", [](korvane::open_nap_settings::OpenNapSettings& settings) {
    settings.force_enter.share_settle_secs = 0;
  });
  if (!started) return 1;
  auto clients = korvane::bench_support::log_in_load_clients(server.port, "xfer", count);
  if (!clients) {
    std::fprintf(stderr, "not every client logged in\n");
    server.stop();
    return 1;
  }
  const auto next_client = [count](std::size_t n) { return (n + 1) % count; };
  auto pings = korvane::bench_support::relay_load(*clients, *clients, total, false, next_client);
  auto transfers = korvane::bench_support::relay_load(*clients, *clients, total, true, next_client);
  korvane::bench_support::close_load_clients(*clients);
  server.stop();

  const double ping_p99 = pings.percentile(0.99);
  const double transfer_p99 = transfers.percentile(0.99);
  std::printf("download requests: %zu of %zu relayed (203 -> 607) in %.3f s: %.0f requests/s; latency p50 %.0f us, "
              "p99 %.0f us\n",
              transfers.relayed, total, transfers.seconds, transfers.rate(), transfers.percentile(0.5), transfer_p99);
  std::printf("reference: %zu user pings relayed (751) in %.3f s: %.0f pings/s, p50 %.0f us, p99 %.0f us; "
              "requests %.2f times its rate, p99 %.2f times its p99\n",
              pings.relayed, pings.seconds, pings.rate(), pings.percentile(0.5), ping_p99,
              pings.rate() > 0 ? transfers.rate() / pings.rate() : 0.0, ping_p99 > 0 ? transfer_p99 / ping_p99 : 0.0);
  return transfers.relayed == total && pings.relayed == total ? 0 : 1;
}
