// Kill-to-close of the real binary: an Elite kills a logged-in User over loopback, and the time
// from sending the kill (610) to the moment the last of the victim's connections is closed is
// measured, round after round with a fresh victim. The victim is a registered User logged in on
// `terminals` connections at once (multi-login on; 3 unless given). The reference, measured in
// the same run just before each kill, is one whois round trip (603 -> 604) of the Elite naming the
// victim. The goal is a kill that closes within two round trips. Not a Google Benchmark: it drives
// sockets and prints its own figures.
//
//   korvane_kill_close_bench [rounds] [terminals]

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "load_bench_server.hpp"

namespace {

using BenchServer = korvane::bench_support::LoadBenchServer;
using korvane::test_helpers::connect_loopback;
using korvane::test_helpers::le_frame;
using Clock = std::chrono::steady_clock;

struct BenchClient {
  int fd = -1;
  std::string input;
};

bool send_frame(const BenchClient& client, std::uint16_t type, const std::string& payload) {
  const std::string frame = le_frame(type, payload);
  return ::write(client.fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// Reads until a frame of the type arrives (true) or the connection ends or time runs out.
bool await_type(BenchClient& client, unsigned wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    std::size_t at = 0;
    bool found = false;
    while (client.input.size() - at >= 4) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(client.input.data() + at);
      const std::size_t length = bytes[0] | bytes[1] << 8;
      const unsigned type = bytes[2] | bytes[3] << 8;
      if (client.input.size() - at < 4 + length) break;
      at += 4 + length;
      if (type == wanted) {
        found = true;
        break;
      }
    }
    client.input.erase(0, at);
    if (found) return true;
    pollfd ready{client.fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    client.input.append(chunk, static_cast<std::size_t>(got));
  }
  return false;
}

// Reads and drops everything until the peer closes (true) or time runs out.
bool await_close(const BenchClient& client) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd ready{client.fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return true;  // a reset ends it too
  }
  return false;
}

std::optional<BenchClient> log_in(std::uint16_t port, const std::string& name, const std::string& password) {
  BenchClient client{.fd = connect_loopback(port)};
  if (client.fd < 0) return std::nullopt;
  if (!send_frame(client, 2, name + " " + password + " 6699 \"bench-client 1.0\" 3") || !await_type(client, 3)) {
    ::close(client.fd);
    return std::nullopt;
  }
  return client;
}

std::string victim_name(std::size_t round) { return "victim" + std::to_string(round); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked > 0 ? asked : 200;
  const std::size_t asked_terminals = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t terminals = asked_terminals > 0 ? asked_terminals : 3;

  BenchServer server;
  const auto seed = [rounds](const korvane::db::MainDatabase& database) {
    if (!korvane::bench_support::store_bench_account(database, "killer", "killpass", 4)) return false;
    for (std::size_t n = 0; n < rounds; ++n) {
      if (!korvane::bench_support::store_bench_account(database, victim_name(n), "pw", 1)) return false;
    }
    return true;
  };
  const auto multi_login = [](korvane::open_nap_settings::OpenNapSettings& settings) {
    settings.multi_login_enabled = true;
  };
  if (!server.start("kill-close", multi_login, seed)) return 1;
  auto killer = log_in(server.port, "killer", "killpass");
  if (!killer) {
    std::fprintf(stderr, "the Elite did not log in\n");
    server.stop();
    return 1;
  }
  std::vector<double> round_trips_us;
  std::vector<double> kills_us;
  for (std::size_t n = 0; n < rounds; ++n) {
    const std::string name = victim_name(n);
    std::vector<BenchClient> victim;
    for (std::size_t t = 0; t < terminals; ++t) {
      auto terminal = log_in(server.port, name, "pw");
      if (!terminal) break;
      victim.push_back(*terminal);
    }
    if (victim.size() != terminals) {
      for (const auto& terminal : victim) ::close(terminal.fd);
      break;
    }
    const auto asked_at = Clock::now();
    if (!send_frame(*killer, 603, name) || !await_type(*killer, 604)) break;
    round_trips_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked_at).count());
    const auto killed_at = Clock::now();
    if (!send_frame(*killer, 610, name)) break;
    // The last terminal's end of file ends the round.
    const bool all_closed =
        std::all_of(victim.begin(), victim.end(), [](const BenchClient& terminal) { return await_close(terminal); });
    if (!all_closed) break;
    kills_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - killed_at).count());
    for (const auto& terminal : victim) ::close(terminal.fd);
  }
  ::close(killer->fd);
  server.stop();

  const double round_trip = korvane::bench_support::median(round_trips_us);
  const double kill = korvane::bench_support::median(kills_us);
  std::printf("kill to close of %zu terminals: %zu of %zu rounds; median %.0f us, against a whois round trip of %.0f us in the "
              "same run: %.2f round trips (goal at most 2)\n",
              terminals, kills_us.size(), rounds, kill, round_trip, round_trip > 0 ? kill / round_trip : 0.0);
  return kills_us.size() == rounds ? 0 : 1;
}
