// A typed in-chat command against the client message it stands for, through the real binary, in
// the same run and the same channel with the same members: an Elite sets the topic of #lobby,
// round after round, alternately as message 410 and as the typed line ">topic ..." (402), and
// each round lasts until the last other member has the new topic (410). p50 and p99 of each; the goal
// is a typed topic at most 1.2 times the message's at p50.
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_chat_command_bench [rounds] [members]

#include <cstdlib>
#include <string>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace {

using korvane::bench_support::LoadClock;
using korvane::bench_support::micros_since;
using korvane::bench_support::percentile;
using korvane::test_helpers::LoopbackFrameConnection;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kTopic = 410;

// Reads frames until the topic frame with exactly this payload (true) or ten seconds without one.
bool await_topic(LoopbackFrameConnection& client, const std::string& payload) {
  while (auto frame = client.next(std::chrono::seconds(10))) {
    if (frame->type == kTopic && frame->payload == payload) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked > 0 ? asked : 2000;
  const std::size_t asked_members = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t members = asked_members > 0 ? asked_members : 8;

  korvane::bench_support::LoadBenchServer server;
  const auto seed = [](const korvane::db::MainDatabase& database) {
    return korvane::bench_support::store_bench_account(database, "topper", "pw", 4);
  };
  if (!server.start("chat-command", {}, seed)) return 1;
  std::vector<std::unique_ptr<LoopbackFrameConnection>> clients;
  clients.push_back(korvane::bench_support::log_in_client(server.port, "topper"));
  for (std::size_t n = 1; n < members; ++n) {
    clients.push_back(korvane::bench_support::log_in_client(server.port, "member" + std::to_string(n)));
  }
  for (auto& client : clients) {
    if (!client || !client->send(kJoin, "#lobby") || !korvane::bench_support::await_type(*client, kJoinListEnd)) {
      std::fprintf(stderr, "a client did not log in or join\n");
      server.stop();
      return 1;
    }
  }
  auto& actor = *clients.front();
  // One round: the topic set, then awaited at every other member; what the actor was told is
  // read off afterwards, outside the time.
  const auto round = [&](std::uint16_t type, const std::string& payload, const std::string& topic) {
    const auto start = LoadClock::now();
    if (!actor.send(type, payload)) return -1.0;
    for (std::size_t n = 1; n < clients.size(); ++n) {
      if (!await_topic(*clients[n], "#lobby " + topic)) return -1.0;
    }
    const double took = micros_since(start);
    while (actor.next(std::chrono::milliseconds(1))) {
    }
    return took;
  };
  std::vector<double> message_us;
  std::vector<double> typed_us;
  bool complete = true;
  for (std::size_t n = 0; n < rounds && complete; ++n) {
    const std::string by_message = "message topic " + std::to_string(n);
    const std::string by_typing = "typed topic " + std::to_string(n);
    const double message = round(kTopic, "#lobby " + by_message, by_message);
    const double typed = round(kPublic, "#lobby >topic " + by_typing, by_typing);
    complete = message >= 0 && typed >= 0;
    if (complete) {
      message_us.push_back(message);
      typed_us.push_back(typed);
    }
  }
  server.stop();
  const double message_p50 = percentile(message_us, 0.5);
  std::printf("topic of #lobby to %zu members: %zu of %zu rounds; message 410 p50 %.0f us, p99 %.0f us; typed "
              ">topic p50 %.0f us, p99 %.0f us; p50 %.2f times the message's (goal at most 1.2)%s\n",
              members, typed_us.size(), rounds, message_p50, percentile(message_us, 0.99),
              percentile(typed_us, 0.5), percentile(typed_us, 0.99),
              message_p50 > 0 ? percentile(typed_us, 0.5) / message_p50 : 0.0, complete ? "" : "; INCOMPLETE");
  return complete ? 0 : 1;
}
