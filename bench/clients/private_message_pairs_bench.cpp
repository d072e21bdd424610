// Private messages between many pairs at once, through the real binary: 100 senders each send
// their recipient the same number of messages as fast as the connection takes them, while every
// recipient reads. The figure is the messages delivered per second from the first send to the
// last message read; every message must arrive, in its sender's order, or the run fails (exit 1).
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_private_message_pairs_bench [messages per sender] [pairs]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace {

using korvane::test_helpers::LoopbackFrameConnection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kPrivateMessage = 205;

struct Pair {
  std::unique_ptr<LoopbackFrameConnection> sender;
  std::unique_ptr<LoopbackFrameConnection> recipient;
  std::string recipient_name;
  std::size_t received = 0;
  bool in_order = true;
};

// Reads until every message came or none came for the wait; counts them and checks their order.
void read_messages(Pair& pair, std::size_t messages) {
  while (pair.received < messages) {
    const auto frame = pair.recipient->next(10s);
    if (!frame) return;
    if (frame->type != kPrivateMessage) continue;
    // "<sender> <n> <text>"
    const auto first = frame->payload.find(' ');
    const auto second = first == std::string::npos ? first : frame->payload.find(' ', first + 1);
    if (second == std::string::npos) {
      pair.in_order = false;
      continue;
    }
    const std::string number = frame->payload.substr(first + 1, second - first - 1);
    if (number != std::to_string(pair.received)) pair.in_order = false;
    ++pair.received;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t messages = asked > 0 ? asked : 500;
  const std::size_t asked_pairs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t pair_count = asked_pairs > 0 ? asked_pairs : 100;

  korvane::bench_support::LoadBenchServer server;
  if (!server.start("private-message-pairs")) return 1;
  std::vector<Pair> pairs(pair_count);
  for (std::size_t n = 0; n < pair_count; ++n) {
    pairs[n].recipient_name = "to" + std::to_string(n);
    pairs[n].sender = korvane::bench_support::log_in_client(server.port, "from" + std::to_string(n));
    pairs[n].recipient = korvane::bench_support::log_in_client(server.port, pairs[n].recipient_name);
    if (!pairs[n].sender || !pairs[n].recipient) {
      std::fprintf(stderr, "a client did not log in\n");
      server.stop();
      return 1;
    }
  }

  const std::string text(100, 'x');
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  threads.reserve(2 * pair_count);
  for (auto& pair : pairs) {
    threads.emplace_back([&pair, &text, messages] {
      for (std::size_t n = 0; n < messages; ++n) {
        if (!pair.sender->send(kPrivateMessage, pair.recipient_name + " " + std::to_string(n) + " " + text)) return;
      }
    });
    threads.emplace_back([&pair, messages] { read_messages(pair, messages); });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  std::size_t delivered = 0;
  bool in_order = true;
  for (const auto& pair : pairs) {
    delivered += pair.received;
    in_order = in_order && pair.in_order;
  }
  const std::size_t sent = pair_count * messages;
  std::printf("private messages, %zu pairs at once, %zu each: %zu of %zu delivered%s; %.0f messages/s\n", pair_count,
              messages, delivered, sent, in_order ? "" : ", OUT OF ORDER", seconds > 0 ? delivered / seconds : 0.0);
  server.stop();
  return delivered == sent && in_order ? 0 : 1;
}
