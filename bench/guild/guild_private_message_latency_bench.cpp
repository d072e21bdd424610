// Private-message latency across the guild on the real binary: two servers, alpha and beta, that
// list each other as guild peers; alice on alpha sends bob on beta one message at a time and
// waits until it arrived, against carol sending dave the same messages on alpha alone, measured
// in the same run. The two run in turn, in ten blocks each, the order swapped every block, so that
// a change of the machine's load falls on both. Not a Google Benchmark: it prints the p50 and p99
// of each, the ratio of the p99s (the goal is at most 2x), the messages per second of each and
// the processor time per message of the servers (all their threads; both servers for the guild,
// and each of the two).
//
//   korvane_guild_private_message_latency_bench [messages]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "guild_bench_pair.hpp"

namespace {

using namespace korvane;
using bench_support::LoadClock;
using test_helpers::LoopbackFrameConnection;

// One message sent and read on the other side; its time in microseconds, or a negative value.
double message_round(LoopbackFrameConnection& sender, LoopbackFrameConnection& recipient,
                     const std::string& recipient_name, const std::string& sender_name, std::size_t round) {
  return bench_support::private_message_round(sender, recipient, recipient_name, sender_name, "m" + std::to_string(round));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t messages = asked > 0 ? asked : 5'000;
  bench_support::GuildBenchPair pair;
  if (!pair.start("guild-pm")) return 1;
  auto& alpha = pair.alpha;
  const std::uint16_t alpha_port = alpha.port;
  const std::uint16_t beta_port = pair.beta.port;
  const auto stop = [&] { pair.stop(); };

  auto alice = bench_support::log_in_client(alpha_port, "alice");
  auto bob = bench_support::log_in_client(beta_port, "bob");
  auto carol = bench_support::log_in_client(alpha_port, "carol");
  auto dave = bench_support::log_in_client(alpha_port, "dave");
  if (!alice || !bob || !carol || !dave) return std::fprintf(stderr, "a client did not log in\n"), stop(), 1;
  if (!bench_support::wait_for_guild_user(*alice, "bob")) return std::fprintf(stderr, "bob was never seen on alpha\n"), stop(), 1;
  // Warm both paths.
  for (std::size_t i = 0; i < 50; ++i) {
    if (message_round(*alice, *bob, "bob", "alice", i) < 0 || message_round(*carol, *dave, "dave", "carol", i) < 0) {
      return std::fprintf(stderr, "a warm-up message was lost\n"), stop(), 1;
    }
  }

  constexpr std::size_t kBlocks = 10;
  const std::size_t block_messages = std::max<std::size_t>(1, messages / kBlocks);
  // One way of sending: who sends whom, the servers whose processor time it costs, what it took.
  struct Path {
    LoopbackFrameConnection& sender;
    LoopbackFrameConnection& recipient;
    std::string sender_name, recipient_name;
    std::vector<pid_t> servers;
    std::vector<double> times;
    double seconds = 0;
    std::vector<double> cpu = std::vector<double>(servers.size(), 0.0);  // each server's, in order
  };
  Path guild{*alice, *bob, "alice", "bob", {alpha.pid, pair.beta.pid}};
  Path local{*carol, *dave, "carol", "dave", {alpha.pid}};
  const auto servers_cpu = [](const Path& path) {
    std::vector<double> micros;
    for (const pid_t pid : path.servers) micros.push_back(bench_support::server_run_micros(pid));
    return micros;
  };
  const auto block = [&](Path& path) {
    const std::vector<double> cpu = servers_cpu(path);
    const auto start = LoadClock::now();
    for (std::size_t i = 0; i < block_messages; ++i) {
      const double micros =
          message_round(path.sender, path.recipient, path.recipient_name, path.sender_name, path.times.size() + 1000);
      if (micros < 0) return false;
      path.times.push_back(micros);
    }
    path.seconds += std::chrono::duration<double>(LoadClock::now() - start).count();
    const std::vector<double> after = servers_cpu(path);
    for (std::size_t i = 0; i < after.size(); ++i) path.cpu[i] += after[i] - cpu[i];
    return true;
  };
  bool measured = true;
  for (std::size_t round = 0; round < kBlocks && measured; ++round) {
    measured = round % 2 == 0 ? block(guild) && block(local) : block(local) && block(guild);
  }
  stop();
  if (!measured) return std::fprintf(stderr, "a message was lost\n"), 1;

  const auto count = static_cast<double>(guild.times.size());
  const double guild_p99 = bench_support::percentile(guild.times, 0.99);
  const double local_p99 = bench_support::percentile(local.times, 0.99);
  std::printf("messages: %zu each way of sending\n", guild.times.size());
  std::printf("alice (alpha) to bob (beta) through the guild: p50 %.1f us, p99 %.1f us, %.0f messages/s, "
              "%.2f us server processor time a message (both servers; alpha %.2f, beta %.2f)\n",
              bench_support::percentile(guild.times, 0.5), guild_p99, count / guild.seconds,
              (guild.cpu[0] + guild.cpu[1]) / count, guild.cpu[0] / count, guild.cpu[1] / count);
  std::printf("carol to dave on alpha alone: p50 %.1f us, p99 %.1f us, %.0f messages/s, "
              "%.2f us server processor time a message\n",
              bench_support::percentile(local.times, 0.5), local_p99, count / local.seconds, local.cpu[0] / count);
  std::printf("p99 ratio: %.2f (goal at most 2x)\n", local_p99 > 0 ? guild_p99 / local_p99 : 0.0);
  return 0;
}
