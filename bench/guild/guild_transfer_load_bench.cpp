// Download requests across the guild on the real binary: two servers, alpha and beta, that list
// each other as guild peers, each with the same number of unregistered clients logged in. Every
// alpha client keeps a window of download requests (203) in flight to a client of beta, and each
// counts once its 607 reaches the uploader there; the reference, in the same run, is the same
// requests between the clients of alpha alone, the transfer load benchmark's own deliveries. The
// two run in turn, in ten blocks each, the order swapped every block, so that a change of the
// machine's load falls on both. Not a Google Benchmark: it prints the deliveries per second of
// each, their ratio (the goal is at least 0.7), the latency percentiles and the servers'
// processor time per delivery (all their threads; both servers for the guild).
//
//   korvane_guild_transfer_load_bench [clients per server] [requests per way]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guild_bench_pair.hpp"
#include "transfer_load_clients.hpp"

namespace {

using namespace korvane;
using bench_support::LoadClient;
using bench_support::RelayFigures;

constexpr std::size_t kBlocks = 10;

// One way of sending: who asks whom, the servers whose processor time it costs, what it took.
struct Way {
  std::vector<LoadClient>& senders;
  std::vector<LoadClient>& receivers;
  std::vector<pid_t> servers;
  RelayFigures figures;
  double cpu_micros = 0;

  double servers_cpu() const {
    double micros = 0;
    for (const pid_t pid : servers) micros += bench_support::server_run_micros(pid);
    return micros;
  }
  // Sender n % S asks the receiver after its own index, as the transfer load benchmark does.
  bool block(std::size_t requests) {
    const std::size_t count = receivers.size();
    const double before = servers_cpu();
    auto done = bench_support::relay_load(senders, receivers, requests, true,
                                          [count](std::size_t n) { return (n + 1) % count; });
    cpu_micros += servers_cpu() - before;
    const bool whole = done.relayed == requests;
    figures.add(done);
    return whole;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked_clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t asked_requests = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t count = asked_clients > 1 ? asked_clients : 1'000;
  const std::size_t total = asked_requests > 0 ? asked_requests : 100'000;
  const std::size_t block_requests = std::max<std::size_t>(1, total / kBlocks);
  bench_support::raise_open_file_limit();

  bench_support::GuildBenchPair pair;
  // No settle time: a request right after the login is not held back for the initial share list.
  if (!pair.start("guild-transfer", [](open_nap_settings::OpenNapSettings& settings) {
        settings.force_enter.share_settle_secs = 0;
      })) {
    return 1;
  }
  auto alpha_clients = bench_support::log_in_load_clients(pair.alpha.port, "xa", count);
  auto beta_clients = bench_support::log_in_load_clients(pair.beta.port, "xb", count);
  auto watcher = bench_support::log_in_client(pair.alpha.port, "watcher");
  const auto stop = [&] {
    if (alpha_clients) bench_support::close_load_clients(*alpha_clients);
    if (beta_clients) bench_support::close_load_clients(*beta_clients);
    watcher.reset();
    pair.stop();
  };
  if (!alpha_clients || !beta_clients || !watcher) {
    std::fprintf(stderr, "not every client logged in\n");
    return stop(), 1;
  }
  // Every uploader of beta is known on alpha before the first request.
  for (const auto& client : *beta_clients) {
    if (!bench_support::wait_for_guild_user(*watcher, client.name)) {
      std::fprintf(stderr, "%s was never seen on alpha\n", client.name.c_str());
      return stop(), 1;
    }
  }

  Way guild{*alpha_clients, *beta_clients, {pair.alpha.pid, pair.beta.pid}, {}, 0};
  Way local{*alpha_clients, *alpha_clients, {pair.alpha.pid}, {}, 0};
  // Warm both paths, then start the figures afresh.
  if (!guild.block(block_requests) || !local.block(block_requests)) {
    std::fprintf(stderr, "a warm-up request was not delivered\n");
    return stop(), 1;
  }
  guild.figures = {};
  local.figures = {};
  guild.cpu_micros = local.cpu_micros = 0;

  bool measured = true;
  for (std::size_t round = 0; round < kBlocks && measured; ++round) {
    measured = round % 2 == 0 ? guild.block(block_requests) && local.block(block_requests)
                              : local.block(block_requests) && guild.block(block_requests);
  }
  stop();
  if (!measured) return std::fprintf(stderr, "a request was not delivered\n"), 1;

  const auto per_delivery = [](const Way& way) {
    return way.figures.relayed > 0 ? way.cpu_micros / static_cast<double>(way.figures.relayed) : 0.0;
  };
  std::printf("download requests: %zu each way, %zu clients on each server, %zu in flight a client\n",
              guild.figures.relayed, count, bench_support::kTransferWindow);
  std::printf("alpha to beta through the guild (203 -> 607): %.0f deliveries/s, p50 %.0f us, p99 %.0f us, "
              "%.2f us server processor time a delivery (both servers)\n",
              guild.figures.rate(), guild.figures.percentile(0.5), guild.figures.percentile(0.99),
              per_delivery(guild));
  std::printf("between clients of alpha alone: %.0f deliveries/s, p50 %.0f us, p99 %.0f us, "
              "%.2f us server processor time a delivery\n",
              local.figures.rate(), local.figures.percentile(0.5), local.figures.percentile(0.99),
              per_delivery(local));
  std::printf("rate ratio: %.2f (goal at least 0.7)\n",
              local.figures.rate() > 0 ? guild.figures.rate() / local.figures.rate() : 0.0);
  return 0;
}
