// The console user's channel line through the real binary, against references measured in the
// same run:
// - console speak requests (POST /api/v1/console/channel/speak, one line each) per second against
//   console whois requests (POST /api/v1/console/whois of a member) per second, the two in
//   alternating blocks over the same route path, while the members read what they are sent;
// - a console line until every member has read it (its 403), against a member's own 402 to the
//   same channel until every other member has read it, interleaved; p99 of each.
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_console_channel_bench [lines]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_admin.hpp"

namespace {

using BenchServer = korvane::bench_support::LoadBenchServer;
using korvane::test_helpers::LoopbackFrameConnection;
using Clock = std::chrono::steady_clock;
using korvane::bench_support::micros_since;
using korvane::bench_support::percentile;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::size_t kMembers = 10;
constexpr std::size_t kRateBlock = 250;
constexpr int kRateBlocks = 6;
constexpr auto kLineGap = 2ms;

// Reads until the 403 whose payload ends with the text.
bool await_line(LoopbackFrameConnection& client, const std::string& ending) {
  while (auto frame = client.next(10s)) {
    if (frame->type == kPublicDelivered && frame->payload.ends_with(ending)) return true;
  }
  return false;
}

// Requests per second of `count` POSTs of the body to the path; 0 when one failed.
double requests_per_second(std::uint16_t port, const std::vector<std::string>& headers, const std::string& path,
                           const std::string& body, std::size_t count) {
  const auto start = Clock::now();
  for (std::size_t n = 0; n < count; ++n) {
    if (korvane::test_helpers::http_request(port, "POST", path, headers, body).status != 200) return 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(count) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t lines = asked > 0 ? asked : 2000;

  BenchServer server;
  server.admin_port = server.admin_port_held.port();
  // The member's own lines, hundreds a second, must not meet the chat flood limits.
  if (!server.start("console-channel",
                    [](korvane::open_nap_settings::OpenNapSettings& settings) { settings.chat_flood_enabled = false; })) {
    return 1;
  }
  // The loopback bypass: no password is required on a fresh data root.
  const std::vector<std::string> admin{korvane::test_helpers::admin_origin(server.admin_port),
                                       korvane::test_helpers::kJsonContent};
  // The console user and the members join the default channel.
  const auto made = korvane::test_helpers::http_request(server.admin_port, "POST", "/api/v1/console/channel/join",
                                                        admin, R"({"channel":"#lobby"})");
  if (made.status != 200) {
    std::fprintf(stderr, "the console did not join: %d %s\n", made.status, made.body.c_str());
    server.stop();
    return 1;
  }
  std::vector<std::unique_ptr<LoopbackFrameConnection>> members;
  for (std::size_t n = 0; n < kMembers; ++n) {
    auto client = korvane::bench_support::log_in_client(server.port, "m" + std::to_string(n));
    if (!client || !client->send(kJoin, "#lobby") || !client->frames_until(kJoinListEnd, 10s)) {
      std::fprintf(stderr, "member %zu did not join\n", n);
      server.stop();
      return 1;
    }
    members.push_back(std::move(client));
  }

  // Rates, with every member reading on a thread of its own.
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (auto& member : members) {
    readers.emplace_back([&reading, client = member.get()] {
      while (reading.load()) (void)client->next(20ms);
    });
  }
  const std::string speak_path = "/api/v1/console/channel/speak";
  const std::string whois_path = "/api/v1/console/whois";
  std::vector<double> speak_rates;
  std::vector<double> whois_rates;
  for (int block = 0; block < kRateBlocks; ++block) {
    whois_rates.push_back(requests_per_second(server.admin_port, admin, whois_path, R"({"target":"m0"})", kRateBlock));
    speak_rates.push_back(requests_per_second(server.admin_port, admin, speak_path,
                                              R"({"channel":"#lobby","text":"a line of some thirty bytes"})",
                                              kRateBlock));
  }
  reading.store(false);
  for (auto& reader : readers) reader.join();
  for (auto& member : members) {
    while (member->next(200ms)) {
    }
  }

  // Delivery to every member: the console's line against member 0's own line.
  std::vector<double> console_us;
  std::vector<double> client_us;
  auto due = Clock::now();
  bool complete = true;
  for (std::size_t n = 0; n < lines && complete; ++n) {
    const std::string text = "line " + std::to_string(n) + " of some thirty bytes";
    std::this_thread::sleep_until(due);
    due += kLineGap;
    auto start = Clock::now();
    complete = members[0]->send(kPublic, "#lobby " + text);
    for (std::size_t m = 1; m < kMembers && complete; ++m) complete = await_line(*members[m], text);
    if (!complete) break;
    client_us.push_back(micros_since(start));
    std::this_thread::sleep_until(due);
    due += kLineGap;
    const std::string console_text = "console " + text;
    start = Clock::now();
    const auto said = korvane::test_helpers::http_request(server.admin_port, "POST", speak_path, admin,
                                                          R"({"channel":"#lobby","text":")" + console_text + "\"}");
    complete = said.status == 200;
    for (std::size_t m = 1; m < kMembers && complete; ++m) complete = await_line(*members[m], console_text);
    if (!complete) break;
    console_us.push_back(micros_since(start));
    // Member 0 hears the console's line too.
    complete = await_line(*members[0], console_text);
  }
  server.stop();

  const auto [speak_low, speak_high] = std::minmax_element(speak_rates.begin(), speak_rates.end());
  const auto [whois_low, whois_high] = std::minmax_element(whois_rates.begin(), whois_rates.end());
  double speak_sum = 0;
  double whois_sum = 0;
  for (int block = 0; block < kRateBlocks; ++block) {
    speak_sum += speak_rates[static_cast<std::size_t>(block)];
    whois_sum += whois_rates[static_cast<std::size_t>(block)];
  }
  std::printf("requests per second over %d blocks of %zu: speak %.0f to %.0f, whois %.0f to %.0f; speak %.2f times "
              "whois (goal at least 0.8)\n",
              kRateBlocks, kRateBlock, *speak_low, *speak_high, *whois_low, *whois_high,
              whois_sum > 0 ? speak_sum / whois_sum : 0.0);
  const double client_p99 = percentile(client_us, 0.99);
  std::printf("a line to %zu members until the last has it, %zu of %zu: the console's p50 %.0f us, p99 %.0f us; a "
              "member's own p50 %.0f us, p99 %.0f us; p99 %.2f times the member's (goal at most 1.5)\n",
              kMembers - 1, console_us.size(), lines, percentile(console_us, 0.5), percentile(console_us, 0.99),
              percentile(client_us, 0.5), client_p99,
              client_p99 > 0 ? percentile(console_us, 0.99) / client_p99 : 0.0);
  return complete && console_us.size() == lines ? 0 : 1;
}
