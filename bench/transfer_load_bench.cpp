// Transfer relay load test of the real binary: 1,000 unregistered clients log in over loopback,
// then 100,000 download requests (203) are relayed, each from one client to the next, and the
// time from a request's send to its 607 at the uploader is measured: requests per second and the
// latency percentiles. The reference, measured in the same run on the same sessions, is the same
// number of user pings (751), which command execution relays to the named user without any
// transfer policy. Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_transfer_load_bench [clients] [requests]

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "load_bench_server.hpp"

namespace {

using BenchServer = korvane::bench_support::LoadBenchServer;
using korvane::test_helpers::connect_loopback;
using korvane::test_helpers::le_frame;
using Clock = std::chrono::steady_clock;

// Requests each client keeps in flight.
constexpr std::size_t kTransferWindow = 4;

std::string transfer_client_name(std::size_t i) {
  char name[16];
  const int length = std::snprintf(name, sizeof name, "xfer%05zu", i);
  return std::string(name, static_cast<std::size_t>(length));
}

struct LoadClient {
  int fd = -1;
  std::string input;
  std::size_t in_flight = 0;
};

// Every complete frame of the client's input, handed to `take` as (type, payload).
template <class Take>
void drain_frames(LoadClient& client, Take&& take) {
  std::size_t at = 0;
  while (client.input.size() - at >= 4) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(client.input.data() + at);
    const std::size_t length = bytes[0] | bytes[1] << 8;
    const unsigned type = bytes[2] | bytes[3] << 8;
    if (client.input.size() - at < 4 + length) break;
    take(type, std::string_view(client.input).substr(at + 4, length));
    at += 4 + length;
  }
  client.input.erase(0, at);
}

bool log_in_all(std::vector<LoadClient>& clients, std::uint16_t port) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    clients[i].fd = connect_loopback(port);
    if (clients[i].fd < 0) return false;
    const std::string frame = le_frame(2, transfer_client_name(i) + " pw 6699 \"load-client 1.0\" 3");
    if (::write(clients[i].fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
  }
  std::size_t acknowledged = 0;
  std::vector<bool> done(clients.size(), false);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (acknowledged < clients.size() && Clock::now() < deadline) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (done[i]) continue;
      char chunk[4096];
      const ssize_t got = ::recv(clients[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0) return false;
      if (got < 0) continue;
      clients[i].input.append(chunk, static_cast<std::size_t>(got));
      drain_frames(clients[i], [&](unsigned type, std::string_view) {
        if (type == 3 && !done[i]) {
          done[i] = true;
          ++acknowledged;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return acknowledged == clients.size();
}

struct RelayFigures {
  std::size_t relayed = 0;
  double seconds = 0;
  std::vector<double> latencies_us;

  double rate() const { return seconds > 0 ? static_cast<double>(relayed) / seconds : 0; }
  double percentile(double p) {
    if (latencies_us.empty()) return 0;
    std::sort(latencies_us.begin(), latencies_us.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(latencies_us.size() - 1));
    return latencies_us[index];
  }
};

// Request n goes from client n % N to client (n + 1) % N and carries n; `answer` is the message
// type the target receives, whose payload holds n after the sender's name.
RelayFigures relay_load(std::vector<LoadClient>& clients, std::size_t total, bool transfers) {
  RelayFigures figures;
  const std::size_t count = clients.size();
  std::vector<Clock::time_point> sent_at(total);
  figures.latencies_us.reserve(total);
  std::size_t next = 0;
  const unsigned answer = transfers ? 607 : 751;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(600);
  std::vector<pollfd> ready(count);
  while (figures.relayed < total && Clock::now() < deadline) {
    // Fill every window, requests in number order.
    while (next < total && clients[next % count].in_flight < kTransferWindow) {
      LoadClient& from = clients[next % count];
      const std::string target = transfer_client_name((next + 1) % count);
      const std::string frame = transfers ? le_frame(203, target + " \"bench/" + std::to_string(next) + ".mp3\"")
                                          : le_frame(751, target + " " + std::to_string(next));
      sent_at[next] = Clock::now();
      if (::write(from.fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return figures;
      ++from.in_flight;
      ++next;
    }
    for (std::size_t i = 0; i < count; ++i) ready[i] = pollfd{clients[i].fd, POLLIN, 0};
    if (::poll(ready.data(), ready.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if ((ready[i].revents & POLLIN) == 0) continue;
      char chunk[16384];
      const ssize_t got = ::recv(clients[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) continue;
      clients[i].input.append(chunk, static_cast<std::size_t>(got));
      drain_frames(clients[i], [&](unsigned type, std::string_view payload) {
        if (type != answer) return;
        // 607: name "bench/<n>.mp3" speed; 751: name <n>.
        const auto blank = payload.find(' ');
        if (blank == std::string_view::npos) return;  // the server's own liveness ping
        const auto digits = payload.find_first_of("0123456789", blank + 1);
        if (digits == std::string_view::npos) return;
        std::size_t n = 0;
        std::from_chars(payload.data() + digits, payload.data() + payload.size(), n);
        if (n >= total) return;
        const auto now = Clock::now();
        figures.latencies_us.push_back(std::chrono::duration<double, std::micro>(now - sent_at[n]).count());
        --clients[n % count].in_flight;
        ++figures.relayed;
      });
    }
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked_clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t asked_requests = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t count = asked_clients > 1 ? asked_clients : 1'000;
  const std::size_t total = asked_requests > 0 ? asked_requests : 100'000;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  BenchServer server;
  // No settle time: a request right after the login is not held back for the initial share list.
  const bool started = server.start("transfer-load", [](korvane::open_nap_settings::OpenNapSettings& settings) {
    settings.force_enter.share_settle_secs = 0;
  });
  if (!started) return 1;
  std::vector<LoadClient> clients(count);
  if (!log_in_all(clients, server.port)) {
    std::fprintf(stderr, "not every client logged in\n");
    server.stop();
    return 1;
  }
  RelayFigures pings = relay_load(clients, total, false);
  RelayFigures transfers = relay_load(clients, total, true);
  for (const auto& client : clients) ::close(client.fd);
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
