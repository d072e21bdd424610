// Private-message latency across the guild on the real binary: two servers, alpha and beta, that
// list each other as guild peers; alice on alpha sends bob on beta one message at a time and
// waits until it arrived, against carol sending dave the same messages on alpha alone, measured
// in the same run. Not a Google Benchmark: it prints the p50 and p99 of each, the ratio of the
// p99s (the goal is at most 2x), the messages per second of each and the processor time per
// message of the servers (all their threads; both servers for the guild, and each of the two).
// Beside them, the floor of the two ways: the same frames passed on unread by one plain loopback
// relay (a thread that reads a socket and writes what it read to the next) against two relays
// one after the other, the clients' side as for the servers: what any server pays for the guild's
// second hop and its wake-up, with no work of its own. The four run in turn, in ten blocks each,
// the first of a block moving on by one every block, so that a change of the machine's load
// falls on all of them.
//
//   korvane_guild_private_message_latency_bench [messages]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// Plain loopback relays one after the other: the sender's connection reaches the first, each
// passes the bytes it reads on to the next, the last to the recipient's connection. Each relay is
// a thread that waits in a blocking read; every socket writes without delay, as the servers'.
class PlainRelayChain {
 public:
  explicit PlainRelayChain(std::size_t relays) {
    const auto [listener, port] = bench_support::open_loopback_listener(4);
    listener_ = listener;
    if (listener_ < 0) return;
    sender = std::make_unique<LoopbackFrameConnection>(port);
    int in = accepted();
    for (std::size_t i = 0; i < relays; ++i) {
      int out = -1;
      int next_in = -1;
      if (i + 1 < relays) {
        out = test_helpers::connect_loopback(port);
        next_in = accepted();
      } else {
        recipient = std::make_unique<LoopbackFrameConnection>(port);
        out = accepted();
      }
      descriptors_.push_back(in);
      descriptors_.push_back(out);
      threads_.emplace_back([in, out] { relay_bytes(in, out); });
      in = next_in;
    }
  }
  ~PlainRelayChain() {
    // The sender's end closed, each relay sees the end of its input and shuts its output.
    if (sender) sender->close();
    for (auto& thread : threads_) thread.join();
    for (const int fd : descriptors_) {
      if (fd >= 0) ::close(fd);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  PlainRelayChain(const PlainRelayChain&) = delete;
  PlainRelayChain& operator=(const PlainRelayChain&) = delete;

  bool ready() const { return sender && sender->connected() && recipient && recipient->connected(); }
  // The relays' processor time so far, each in microseconds.
  std::vector<double> cpu_micros() {
    std::vector<double> micros;
    for (auto& thread : threads_) {
      clockid_t clock{};
      timespec now{};
      const bool read = ::pthread_getcpuclockid(thread.native_handle(), &clock) == 0 && ::clock_gettime(clock, &now) == 0;
      micros.push_back(read ? static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3 : 0.0);
    }
    return micros;
  }

  std::unique_ptr<LoopbackFrameConnection> sender;
  std::unique_ptr<LoopbackFrameConnection> recipient;

 private:
  // The next connection to the listener, waited for at most ten seconds; -1 when none came.
  int accepted() const {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) return -1;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  static void relay_bytes(int in, int out) {
    const int one = 1;
    ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buffer[4096];
    while (true) {
      const ssize_t got = ::recv(in, buffer, sizeof buffer, 0);
      if (got <= 0 || ::send(out, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
    }
    ::shutdown(out, SHUT_WR);
  }

  int listener_ = -1;
  std::vector<int> descriptors_;
  std::vector<std::thread> threads_;
};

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
  // One way of sending: who sends whom, the processor time so far of what passes the message on
  // (each server or relay, in order), what it took.
  struct Path {
    LoopbackFrameConnection& sender;
    LoopbackFrameConnection& recipient;
    std::string sender_name, recipient_name;
    std::function<std::vector<double>()> cpu_now;
    std::vector<double> times;
    double seconds = 0;
    std::vector<double> cpu = std::vector<double>(cpu_now().size(), 0.0);
  };
  const auto servers_cpu = [](std::vector<pid_t> servers) {
    return [servers = std::move(servers)] {
      std::vector<double> micros;
      for (const pid_t pid : servers) micros.push_back(bench_support::server_run_micros(pid));
      return micros;
    };
  };
  PlainRelayChain one_relay(1);
  PlainRelayChain two_relays(2);
  if (!one_relay.ready() || !two_relays.ready()) return std::fprintf(stderr, "a plain relay did not connect\n"), stop(), 1;
  // The relays pass on the frame as it is: the recipient reads the sender's own text.
  Path guild{*alice, *bob, "alice", "bob", servers_cpu({alpha.pid, pair.beta.pid})};
  Path local{*carol, *dave, "carol", "dave", servers_cpu({alpha.pid})};
  Path floor_two{*two_relays.sender, *two_relays.recipient, "x", "x", [&] { return two_relays.cpu_micros(); }};
  Path floor_one{*one_relay.sender, *one_relay.recipient, "x", "x", [&] { return one_relay.cpu_micros(); }};
  for (std::size_t i = 0; i < 50; ++i) {
    if (message_round(floor_two.sender, floor_two.recipient, "x", "x", i) < 0 ||
        message_round(floor_one.sender, floor_one.recipient, "x", "x", i) < 0) {
      return std::fprintf(stderr, "a warm-up message was lost on a plain relay\n"), stop(), 1;
    }
  }
  const auto block = [&](Path& path) {
    const std::vector<double> cpu = path.cpu_now();
    const auto start = LoadClock::now();
    for (std::size_t i = 0; i < block_messages; ++i) {
      const double micros =
          message_round(path.sender, path.recipient, path.recipient_name, path.sender_name, path.times.size() + 1000);
      if (micros < 0) return false;
      path.times.push_back(micros);
    }
    path.seconds += std::chrono::duration<double>(LoadClock::now() - start).count();
    const std::vector<double> after = path.cpu_now();
    for (std::size_t i = 0; i < after.size(); ++i) path.cpu[i] += after[i] - cpu[i];
    return true;
  };
  std::array<Path*, 4> paths{&guild, &local, &floor_two, &floor_one};
  bool measured = true;
  for (std::size_t round = 0; round < kBlocks && measured; ++round) {
    for (std::size_t i = 0; i < paths.size() && measured; ++i) measured = block(*paths[(round + i) % paths.size()]);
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
  const double two_p99 = bench_support::percentile(floor_two.times, 0.99);
  const double one_p99 = bench_support::percentile(floor_one.times, 0.99);
  const auto floor_line = [count](const char* name, const Path& path) {
    double cpu = 0;
    std::string each;
    for (const double micros : path.cpu) {
      cpu += micros;
      char part[32];
      std::snprintf(part, sizeof part, "%s%.2f", each.empty() ? " (each " : ", ", micros / count);
      each += part;
    }
    each = path.cpu.size() > 1 ? each + ")" : "";
    std::printf("floor, %s: p50 %.1f us, p99 %.1f us, %.0f messages/s, %.2f us relay processor time a message%s\n", name,
                bench_support::percentile(path.times, 0.5), bench_support::percentile(path.times, 0.99),
                count / path.seconds, cpu / count, each.c_str());
  };
  floor_line("two plain relays", floor_two);
  floor_line("one plain relay", floor_one);
  std::printf("floor p99 ratio: %.2f (two relays to one)\n", one_p99 > 0 ? two_p99 / one_p99 : 0.0);
  return 0;
}
