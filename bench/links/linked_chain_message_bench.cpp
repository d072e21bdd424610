// Private messages across a chain of three real servers on loopback (A dials B, B dials C), two
// figures, each against its reference in the same run:
//
// 1. The round trip: bob on C sends alice on A a private message, routed through B, and once she
//    read it she answers and bob reads the answer; against the same round trip between carol and
//    dave, both on A, and, to read what one hop adds, between erin on B and frank on A. The three
//    run in turn in ten blocks, the first of a block moving on by one every block, so that a change
//    of the machine's load falls on all; median, 90th and 99th percentiles, each median as a ratio
//    to the local one, and the servers' processor time a round trip.
// 2. The rate: many senders on C send one receiver each on A private messages at a target rate
//    (spread over the senders, each message due at its own instant and sent then, or at once when
//    the sender is late) for a fixed period. Every message carries the instant it was due, so the
//    receiver reads its delivery lag; every message must arrive, in its sender's order, or the run
//    fails (exit 1). The rate reached, the lag, the resident memory of the three servers read
//    every half second and each server's processor time per message. The reference is the same
//    load, in the same run, from senders on A to receivers on A, which shows what the links add.
//
// Not a Google Benchmark: it drives sockets and prints its own figures. The servers inherit the
// benchmark's processors (run it under `taskset -c <servers' processors>`);
// KORVANE_BENCH_CLIENT_CPUS (a list such as "0-12") moves the benchmark's own threads to other
// processors once the servers run, so that the clients do not take the servers' processors.
//
//   korvane_linked_chain_message_bench [round trips, 2000] [seconds, 20] [messages a second, 20000] [pairs, 100]

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linked_chain_servers.hpp"
#include "clients/login_burst.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using namespace korvane::bench_support;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::size_t kBlocks = 10;
constexpr auto kMemoryPeriod = std::chrono::milliseconds(500);
// How long a receiver waits for the rest of its messages after its sender's last one.
constexpr auto kDrainLimit = std::chrono::seconds(30);

// Moves every thread of this process to the processors of the list ("0-12", "0,2,4-6"); false
// when the list is empty or a thread could not be moved.
bool move_own_threads(std::string_view list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    const std::string item(list.substr(at, end - at));
    const std::size_t dash = item.find('-');
    const int first = std::atoi(item.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    at = end + 1;
  }
  if (CPU_COUNT(&set) == 0) return false;
  std::error_code error;
  bool moved = true;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const pid_t tid = std::atoi(task.path().filename().c_str());
    moved = ::sched_setaffinity(tid, sizeof set, &set) == 0 && moved;
  }
  return moved && !error;
}

// --- The round trip ---

struct RoundTripPath {
  const char* what;
  LoopbackFrameConnection& asker;
  LoopbackFrameConnection& answerer;
  std::string asker_name, answerer_name;
  std::vector<double> times;
  std::array<double, 3> cpu{};  // microseconds of A, B and C over the measured blocks
};

// The message there, read, and the answer back, read; microseconds, or negative when one was lost.
double round_trip(RoundTripPath& path, std::size_t round) {
  const std::string text = "q" + std::to_string(round);
  const auto start = LoadClock::now();
  if (private_message_round(path.asker, path.answerer, path.answerer_name, path.asker_name, text) < 0) return -1;
  if (private_message_round(path.answerer, path.asker, path.asker_name, path.answerer_name, text) < 0) return -1;
  return micros_since(start);
}

bool round_trip_block(RoundTripPath& path, std::size_t messages, const std::vector<ChainServer*>& servers) {
  std::array<double, 3> before{};
  for (std::size_t i = 0; i < 3; ++i) before[i] = server_run_micros(servers[i]->server.pid);
  for (std::size_t i = 0; i < messages; ++i) {
    const double micros = round_trip(path, path.times.size());
    if (micros < 0) return false;
    path.times.push_back(micros);
  }
  for (std::size_t i = 0; i < 3; ++i) path.cpu[i] += server_run_micros(servers[i]->server.pid) - before[i];
  return true;
}

void print_round_trip(const RoundTripPath& path, double reference_median) {
  const double count = static_cast<double>(path.times.size());
  const double median = percentile(path.times, 0.5);
  std::printf("%s: median %.1f us, p90 %.1f us, p99 %.1f us, median as a ratio to the local one %.2f; "
              "server processor time a round trip: A %.1f us, B %.1f us, C %.1f us\n",
              path.what, median, percentile(path.times, 0.9), percentile(path.times, 0.99),
              reference_median > 0 ? median / reference_median : 0.0, path.cpu[0] / count, path.cpu[1] / count,
              path.cpu[2] / count);
}

// --- The rate ---

struct RatePair {
  std::unique_ptr<LoopbackFrameConnection> sender;    // on C
  std::unique_ptr<LoopbackFrameConnection> receiver;  // on A
  std::string sender_name, receiver_name;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> sender_done{false};
  std::size_t received = 0;
  bool in_order = true;
  bool send_failed = false;
  LoadClock::time_point last_read{};
  std::vector<double> lags;  // microseconds from when each message was due until it was read
};

// Sends the pair's share of the load: message n is due at `start` + n * `interval`; its text is
// "<n> <due, microseconds since `epoch`> <filler>".
void send_share(RatePair& pair, LoadClock::time_point epoch, LoadClock::time_point start,
                std::chrono::nanoseconds interval, LoadClock::time_point stop) {
  const std::string filler(60, 'x');
  for (std::size_t n = 0;; ++n) {
    const auto due = start + interval * static_cast<std::int64_t>(n);
    if (due >= stop) break;
    if (due > LoadClock::now()) std::this_thread::sleep_until(due);
    const auto due_micros = std::chrono::duration_cast<std::chrono::microseconds>(due - epoch).count();
    if (!pair.sender->send(kPrivateMessage,
                           pair.receiver_name + " " + std::to_string(n) + " " + std::to_string(due_micros) + " " + filler)) {
      pair.send_failed = true;
      break;
    }
    pair.sent.store(n + 1, std::memory_order_release);
  }
  pair.sender_done.store(true, std::memory_order_release);
}

// Reads the pair's messages ("<sender> <n> <due> <filler>") until the sender is done and all it
// sent came, or nothing came for the drain limit after that; checks their order, keeps their lags.
void read_share(RatePair& pair, LoadClock::time_point epoch) {
  std::optional<LoadClock::time_point> done_at;
  while (true) {
    const bool done = pair.sender_done.load(std::memory_order_acquire);
    if (done && !done_at) done_at = LoadClock::now();
    if (done && pair.received >= pair.sent.load(std::memory_order_acquire)) return;
    if (done_at && LoadClock::now() - *done_at > kDrainLimit) return;
    const auto frame = pair.receiver->next(std::chrono::milliseconds(200));
    if (!frame || frame->type != kPrivateMessage) continue;
    const auto now = LoadClock::now();
    const std::string& p = frame->payload;
    const auto first = p.find(' ');
    const auto second = first == std::string::npos ? first : p.find(' ', first + 1);
    const auto third = second == std::string::npos ? second : p.find(' ', second + 1);
    if (third == std::string::npos || p.compare(0, first, pair.sender_name) != 0 ||
        p.compare(first + 1, second - first - 1, std::to_string(pair.received)) != 0) {
      pair.in_order = false;
    } else {
      const double due = std::strtod(p.c_str() + second + 1, nullptr);
      pair.lags.push_back(std::chrono::duration<double, std::micro>(now - epoch).count() - due);
    }
    ++pair.received;
    pair.last_read = now;
  }
}

using Memory = std::array<std::uint64_t, 3>;  // KiB of A, B and C

// Many pairs, each a sender at `senders_at` and a receiver on A, send at the target rate for the
// period; prints the figures of the rate; false when a message was lost, came out of order or could
// not be sent. The receivers' logins have reached C (and so B) before the period starts.
bool measure_rate(const LinkedChain& chain, const ChainServer& senders_at, const char* label, const std::string& prefix,
                  std::size_t seconds, std::size_t rate, std::size_t pair_count) {
  std::vector<RatePair> pairs(pair_count);
  for (std::size_t n = 0; n < pair_count; ++n) {
    auto& pair = pairs[n];
    pair.sender_name = prefix + "from" + std::to_string(n);
    pair.receiver_name = prefix + "to" + std::to_string(n);
    pair.receiver = log_in(chain.a, pair.receiver_name);
    pair.sender = log_in(senders_at, pair.sender_name);
    if (!pair.sender || !pair.receiver) return std::fprintf(stderr, "a rate client did not log in\n"), false;
  }
  // The logins reach C in the order A made them: the last one seen there means all are.
  if (!whois_until_online(*chain.on_c, pairs.back().receiver_name, std::chrono::seconds(60))) {
    return std::fprintf(stderr, "C never saw the receivers\n"), false;
  }
  const std::vector<ChainServer*> servers = chain.all;
  std::vector<Memory> memory;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling.load()) {
      memory.push_back({resident_kib(servers[0]->server.pid), resident_kib(servers[1]->server.pid),
                        resident_kib(servers[2]->server.pid)});
      std::this_thread::sleep_for(kMemoryPeriod);
    }
  });
  std::array<double, 3> cpu_before{};
  for (std::size_t i = 0; i < 3; ++i) cpu_before[i] = process_cpu_micros(servers[i]->server.pid);
  const auto epoch = LoadClock::now();
  const auto start = epoch + std::chrono::milliseconds(200);
  const auto stop = start + std::chrono::seconds(seconds);
  const auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(pair_count) /
                                                                           static_cast<double>(rate)));
  std::vector<std::thread> threads;
  threads.reserve(2 * pair_count);
  for (std::size_t n = 0; n < pair_count; ++n) {
    // Each sender's schedule starts a share of the interval after the one before, so that the
    // senders do not all send at the same instants.
    const auto offset = interval * static_cast<std::int64_t>(n) / static_cast<std::int64_t>(pair_count);
    threads.emplace_back(send_share, std::ref(pairs[n]), epoch, start + offset, interval, stop);
    threads.emplace_back(read_share, std::ref(pairs[n]), epoch);
  }
  for (auto& thread : threads) thread.join();
  std::array<double, 3> cpu{};
  for (std::size_t i = 0; i < 3; ++i) cpu[i] = process_cpu_micros(servers[i]->server.pid) - cpu_before[i];
  sampling = false;
  sampler.join();

  std::size_t sent = 0;
  std::size_t received = 0;
  bool in_order = true;
  bool send_failed = false;
  auto last_read = start;
  std::vector<double> lags;
  std::vector<double> late_lags;  // of the messages due in the period's last fifth
  for (const auto& pair : pairs) {
    sent += pair.sent.load();
    received += pair.received;
    in_order = in_order && pair.in_order;
    send_failed = send_failed || pair.send_failed;
    last_read = std::max(last_read, pair.last_read);
    lags.insert(lags.end(), pair.lags.begin(), pair.lags.end());
    // A sender's messages are due evenly over the period: its last fifth are the last fifth due.
    const auto late_count = static_cast<std::ptrdiff_t>(pair.lags.size() / 5);
    late_lags.insert(late_lags.end(), pair.lags.end() - late_count, pair.lags.end());
  }
  const double period = static_cast<double>(seconds);
  const double span = std::chrono::duration<double>(last_read - start).count();
  std::printf("rate, %s: %zu pairs, target %zu messages/s for %zu s\n", label, pair_count, rate, seconds);
  std::printf("sent %zu (%.0f/s over the period), delivered %zu%s%s; %.0f delivered/s from the first due instant to "
              "the last read (%.2f s)\n",
              sent, static_cast<double>(sent) / period, received, in_order ? "" : ", OUT OF ORDER",
              send_failed ? ", A SEND FAILED" : "", span > 0 ? static_cast<double>(received) / span : 0.0, span);
  std::printf("delivery lag from the due instant: median %.0f us, p99 %.0f us, max %.0f us; "
              "in the last fifth of the period median %.0f us, p99 %.0f us\n",
              percentile(lags, 0.5), percentile(lags, 0.99), percentile(lags, 1.0), percentile(late_lags, 0.5),
              percentile(late_lags, 0.99));
  const double per = received > 0 ? 1.0 / static_cast<double>(received) : 0.0;
  std::printf("processor time a message: A %.1f us, B %.1f us, C %.1f us, all three %.1f us\n", cpu[0] * per,
              cpu[1] * per, cpu[2] * per, (cpu[0] + cpu[1] + cpu[2]) * per);
  // Memory after the period's first fifth (buffers and caches warm) against the end, and the
  // highest reading between.
  const char* names[] = {"A", "B", "C"};
  const std::size_t warm = memory.size() / 5;
  for (std::size_t server = 0; server < 3 && !memory.empty(); ++server) {
    std::uint64_t most = 0;
    for (std::size_t i = warm; i < memory.size(); ++i) most = std::max(most, memory[i][server]);
    const double first = static_cast<double>(memory[warm][server]);
    const double last = static_cast<double>(memory.back()[server]);
    const double elapsed =
        static_cast<double>(memory.size() - 1 - warm) * std::chrono::duration<double>(kMemoryPeriod).count();
    std::printf("resident memory of %s: %.1f MB at the start, %.1f MB after the warm-up, %.1f MB at the end, "
                "highest %.1f MB (%+.0f KiB a second after the warm-up)\n",
                names[server], static_cast<double>(memory.front()[server]) / 1024, first / 1024, last / 1024,
                static_cast<double>(most) / 1024, elapsed > 0 ? (last - first) / elapsed : 0.0);
  }
  return received == sent && in_order && !send_failed;
}


}  // namespace

int main(int argc, char** argv) {
  const auto argument = [&](int at, std::size_t fallback) {
    return korvane::bench_support::count_argument(argc, argv, at, fallback);
  };
  const std::size_t round_trips = argument(1, 2'000);
  const std::size_t seconds = argument(2, 20);
  const std::size_t rate = argument(3, 20'000);
  const std::size_t pair_count = argument(4, 100);
  raise_descriptor_limit();
  LinkedChain chain;
  if (!chain.form()) return 1;
  const char* client_cpus = std::getenv("KORVANE_BENCH_CLIENT_CPUS");
  if (client_cpus != nullptr && *client_cpus != '\0' && !move_own_threads(client_cpus)) {
    return std::fprintf(stderr, "the benchmark's threads could not be moved to %s\n", client_cpus), 1;
  }

  // Figure 1: the round trip over two hops against the one on A alone.
  auto bob = log_in(chain.c, "bob");
  auto alice = log_in(chain.a, "alice");
  auto carol = log_in(chain.a, "carol");
  auto dave = log_in(chain.a, "dave");
  if (!bob || !alice || !carol || !dave) return std::fprintf(stderr, "a client did not log in\n"), 1;
  if (!whois_until_online(*bob, "alice", std::chrono::seconds(60))) {
    return std::fprintf(stderr, "C never saw alice\n"), 1;
  }
  // One hop, a reading of what each hop adds: erin on B and frank on A.
  auto erin = log_in(chain.b, "erin");
  auto frank = log_in(chain.a, "frank");
  if (!erin || !frank || !whois_until_online(*erin, "frank", std::chrono::seconds(60))) {
    return std::fprintf(stderr, "B never saw frank\n"), 1;
  }
  std::vector<RoundTripPath> paths;
  paths.push_back({"bob (C) to alice (A) and back, two hops through B", *bob, *alice, "bob", "alice", {}});
  paths.push_back({"erin (B) to frank (A) and back, one hop", *erin, *frank, "erin", "frank", {}});
  paths.push_back({"carol to dave, both on A, and back (the reference)", *carol, *dave, "carol", "dave", {}});
  for (auto& path : paths) {
    if (!round_trip_block(path, 50, chain.all)) return std::fprintf(stderr, "a warm-up message was lost\n"), 1;
    path.times.clear();
    path.cpu = {};
  }
  // Each block runs the paths in turn, the first path of a block moving on by one every block.
  const std::size_t block = std::max<std::size_t>(1, round_trips / kBlocks);
  for (std::size_t round = 0; round < kBlocks; ++round) {
    for (std::size_t turn = 0; turn < paths.size(); ++turn) {
      if (!round_trip_block(paths[(round + turn) % paths.size()], block, chain.all)) {
        return std::fprintf(stderr, "a round-trip message was lost\n"), 1;
      }
    }
  }
  std::printf("round trips: %zu each, in %zu blocks\n", paths.front().times.size(), kBlocks);
  const double local_median = percentile(paths.back().times, 0.5);
  for (const auto& path : paths) print_round_trip(path, local_median);
  std::printf("goal: the two hops' median at most 2 times the local one\n");
  std::fflush(stdout);

  // Figure 2: the rate from C to A, then the same rate between pairs both on A.
  const bool chained_complete = measure_rate(chain, chain.c, "senders on C, receivers on A", "c", seconds, rate, pair_count);
  std::fflush(stdout);
  const bool local_complete =
      measure_rate(chain, chain.a, "senders and receivers on A (the reference)", "a", seconds, rate, pair_count);
  return chained_complete && local_complete ? 0 : 1;
}
