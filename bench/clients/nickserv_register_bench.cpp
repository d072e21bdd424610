// NickServ registrations of the real binary: unregistered users each register their own name
// ("NickServ register <pass>", typed twice), first one after another, then `at_once` at a time.
// Measured from the second typing to NickServ's word that the account is made. The reference is
// the same registrations one after another in the same run; the goal is a rate at `at_once` at a
// time at least the sequential one's (the password hash is the floor of both), and every
// registration answered. Processor time per registration is the server's, all its threads.
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_nickserv_register_bench [registrations] [at_once] [sequential]

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace {

using BenchServer = korvane::bench_support::LoadBenchServer;
using korvane::bench_support::LoadClock;
using korvane::test_helpers::connect_loopback;
using korvane::test_helpers::le_frame;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::string_view kPrompt = "NickServ Please type \"register <pass>\" once more to confirm.";
constexpr std::string_view kMade = " registered an account for ";

struct Registrant {
  int fd = -1;
  std::string name;
  std::string input;
  LoadClock::time_point confirmed_at;
  double micros = -1;
};

bool send_frame(const Registrant& user, std::uint16_t type, const std::string& payload) {
  const std::string frame = le_frame(type, payload);
  return ::write(user.fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// Takes the complete frames out of the input; true once one is a 205 whose payload the test
// accepts.
template <class Accept>
bool take_frames(Registrant& user, unsigned& type_seen, Accept accept) {
  std::size_t at = 0;
  bool found = false;
  while (!found && user.input.size() - at >= 4) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(user.input.data() + at);
    const std::size_t length = bytes[0] | bytes[1] << 8;
    type_seen = bytes[2] | bytes[3] << 8;
    if (user.input.size() - at < 4 + length) break;
    const std::string_view payload(user.input.data() + at + 4, length);
    if (type_seen == kPrivateMessage && accept(payload)) found = true;
    at += 4 + length;
  }
  user.input.erase(0, at);
  return found;
}

// Reads every user until each was sent a frame `accept` takes, noting when; false when one did
// not come within a minute or a connection ended.
template <class Accept>
bool await_all(std::vector<Registrant>& users, Accept accept) {
  std::vector<bool> done(users.size(), false);
  std::size_t left = users.size();
  const auto deadline = LoadClock::now() + std::chrono::seconds(60);
  while (left > 0 && LoadClock::now() < deadline) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (done[i]) continue;
      waiting.push_back(pollfd{users[i].fd, POLLIN, 0});
      index.push_back(i);
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (std::size_t w = 0; w < waiting.size(); ++w) {
      if ((waiting[w].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Registrant& user = users[index[w]];
      char chunk[4096];
      const ssize_t got = ::recv(user.fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      user.input.append(chunk, static_cast<std::size_t>(got));
      unsigned type = 0;
      if (take_frames(user, type, [&](std::string_view payload) { return accept(user, payload); })) {
        done[index[w]] = true;
        --left;
      }
    }
  }
  return left == 0;
}

// Logs in the users and has each type the password once; false when one was not prompted.
bool prepare(std::uint16_t port, std::vector<Registrant>& users) {
  for (auto& user : users) {
    user.fd = connect_loopback(port);
    if (user.fd < 0 || !send_frame(user, 2, user.name + " pw 6699 \"bench-client 1.0\" 3")) return false;
  }
  for (auto& user : users) {
    if (!send_frame(user, kPrivateMessage, "NickServ register pw9876x")) return false;
  }
  return await_all(users, [](const Registrant&, std::string_view payload) { return payload == kPrompt; });
}

// Sends every second typing, then collects the answers; false when one did not come.
bool confirm(std::vector<Registrant>& users) {
  for (auto& user : users) {
    user.confirmed_at = LoadClock::now();
    if (!send_frame(user, kPrivateMessage, "NickServ register pw9876x")) return false;
  }
  return await_all(users, [](Registrant& user, std::string_view payload) {
    if (payload.find(kMade) == std::string_view::npos || payload.find("\"" + user.name + "\"") == std::string_view::npos) {
      return false;
    }
    user.micros = korvane::bench_support::micros_since(user.confirmed_at);
    return true;
  });
}

struct Phase {
  std::size_t answered = 0;
  double seconds = 0;
  std::vector<double> micros;
  double cpu_micros = 0;
};

// `count` registrations, `at_once` at a time; the clock runs only while the confirmations are out.
Phase run_phase(const BenchServer& server, const std::string& prefix, std::size_t count, std::size_t at_once) {
  Phase phase;
  for (std::size_t start = 0; start < count; start += at_once) {
    std::vector<Registrant> users(std::min(at_once, count - start));
    for (std::size_t i = 0; i < users.size(); ++i) users[i].name = prefix + std::to_string(start + i);
    const bool prepared = prepare(server.port, users);
    const double cpu_before = korvane::bench_support::process_cpu_micros(server.pid);
    const auto began = LoadClock::now();
    const bool confirmed = prepared && confirm(users);
    phase.seconds += std::chrono::duration<double>(LoadClock::now() - began).count();
    phase.cpu_micros += korvane::bench_support::process_cpu_micros(server.pid) - cpu_before;
    for (const auto& user : users) {
      if (user.micros >= 0) {
        ++phase.answered;
        phase.micros.push_back(user.micros);
      }
      ::close(user.fd);
    }
    if (!confirmed) break;
  }
  return phase;
}

void report(const char* what, const Phase& phase, std::size_t asked) {
  const double rate = phase.seconds > 0 ? static_cast<double>(phase.answered) / phase.seconds : 0;
  std::printf("%s: %zu of %zu answered, %.1f registrations/s, p50 %.1f ms, p99 %.1f ms, %.0f us server CPU each\n",
              what, phase.answered, asked, rate, korvane::bench_support::percentile(phase.micros, 0.5) / 1000,
              korvane::bench_support::percentile(phase.micros, 0.99) / 1000,
              phase.answered > 0 ? phase.cpu_micros / static_cast<double>(phase.answered) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t registrations = korvane::bench_support::count_argument(argc, argv, 1, 1000);
  const std::size_t at_once = korvane::bench_support::count_argument(argc, argv, 2, 50);
  const std::size_t sequential = korvane::bench_support::count_argument(argc, argv, 3, 200);
  BenchServer server;
  const auto registering = [](korvane::open_nap_settings::OpenNapSettings& settings) {
    settings.allow_register = true;
    settings.protocol_locale = korvane::open_nap_settings::ProtocolLocale::en;
  };
  if (!server.start("nickserv-register", registering)) return 1;
  const Phase alone = run_phase(server, "seq", sequential, 1);
  const Phase together = run_phase(server, "par", registrations, at_once);
  server.stop();
  report("one after another", alone, sequential);
  char label[64];
  std::snprintf(label, sizeof label, "%zu at a time", at_once);
  report(label, together, registrations);
  const double alone_rate = alone.seconds > 0 ? static_cast<double>(alone.answered) / alone.seconds : 0;
  const double together_rate = together.seconds > 0 ? static_cast<double>(together.answered) / together.seconds : 0;
  std::printf("rate at %zu at a time against one after another: %.2f x (goal at least 1)\n", at_once,
              alone_rate > 0 ? together_rate / alone_rate : 0.0);
  return together.answered == registrations && alone.answered == sequential ? 0 : 1;
}
