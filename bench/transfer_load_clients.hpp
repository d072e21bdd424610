#pragma once
// The raw loopback clients of the transfer load benchmarks: many unregistered users logged in at
// once, each with a window of download requests (203) or user pings (751) in flight, every one
// timed from its send to its arrival at the user it names (the 607 or the 751 there).

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/loopback_client.hpp"

namespace korvane::bench_support {

using TransferClock = std::chrono::steady_clock;

// Requests each client keeps in flight.
inline constexpr std::size_t kTransferWindow = 4;

// "<prefix><i>" with five digits, e.g. xfer00042.
inline std::string load_client_name(std::string_view prefix, std::size_t i) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%05zu", i);
  return std::string(prefix) + std::string(digits, static_cast<std::size_t>(length));
}

struct LoadClient {
  int fd = -1;
  std::string name;
  std::string input;
  std::size_t in_flight = 0;
};

// Raises the open-file limit to its hard limit: a run holds two sockets a client.
inline void raise_open_file_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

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

inline void close_load_clients(std::vector<LoadClient>& clients) {
  for (auto& client : clients) {
    if (client.fd >= 0) ::close(client.fd);
    client.fd = -1;
  }
}

// `count` clients named "<prefix><i>" logged in to the port, all at once; none unless every
// login was acknowledged within two minutes.
inline std::optional<std::vector<LoadClient>> log_in_load_clients(std::uint16_t port, std::string_view prefix,
                                                                 std::size_t count) {
  std::vector<LoadClient> clients(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients[i].name = load_client_name(prefix, i);
    clients[i].fd = test_helpers::connect_loopback(port);
    if (clients[i].fd < 0) return close_load_clients(clients), std::nullopt;
    const std::string frame = test_helpers::le_frame(2, clients[i].name + " pw 6699 \"load-client 1.0\" 3");
    if (::write(clients[i].fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      return close_load_clients(clients), std::nullopt;
    }
  }
  std::size_t acknowledged = 0;
  std::vector<bool> done(clients.size(), false);
  const auto deadline = TransferClock::now() + std::chrono::seconds(120);
  while (acknowledged < clients.size() && TransferClock::now() < deadline) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (done[i]) continue;
      char chunk[4096];
      const ssize_t got = ::recv(clients[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0) return close_load_clients(clients), std::nullopt;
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
  if (acknowledged != clients.size()) return close_load_clients(clients), std::nullopt;
  return clients;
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
  // Adds another block's figures to these.
  void add(const RelayFigures& block) {
    relayed += block.relayed;
    seconds += block.seconds;
    latencies_us.insert(latencies_us.end(), block.latencies_us.begin(), block.latencies_us.end());
  }
};

// Request n goes from senders[n % S] to the receiver `target(n)` names (an index into
// `receivers`, which may be the senders themselves) and carries n; it counts once that receiver
// reads its 607 (transfers) or 751 (pings), whose payload holds n after the sender's name.
inline RelayFigures relay_load(std::vector<LoadClient>& senders, std::vector<LoadClient>& receivers,
                               std::size_t total, bool transfers,
                               const std::function<std::size_t(std::size_t)>& target) {
  RelayFigures figures;
  const std::size_t count = senders.size();
  std::vector<TransferClock::time_point> sent_at(total);
  figures.latencies_us.reserve(total);
  std::size_t next = 0;
  const unsigned answer = transfers ? 607 : 751;
  const auto start = TransferClock::now();
  const auto deadline = start + std::chrono::seconds(600);
  std::vector<pollfd> ready(receivers.size());
  while (figures.relayed < total && TransferClock::now() < deadline) {
    // Fill every window, requests in number order.
    while (next < total && senders[next % count].in_flight < kTransferWindow) {
      LoadClient& from = senders[next % count];
      const std::string& to = receivers[target(next)].name;
      const std::string frame = transfers
                                    ? test_helpers::le_frame(203, to + " \"bench/" + std::to_string(next) + ".mp3\"")
                                    : test_helpers::le_frame(751, to + " " + std::to_string(next));
      sent_at[next] = TransferClock::now();
      if (::write(from.fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return figures;
      ++from.in_flight;
      ++next;
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) ready[i] = pollfd{receivers[i].fd, POLLIN, 0};
    if (::poll(ready.data(), ready.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if ((ready[i].revents & POLLIN) == 0) continue;
      char chunk[16384];
      const ssize_t got = ::recv(receivers[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) continue;
      receivers[i].input.append(chunk, static_cast<std::size_t>(got));
      drain_frames(receivers[i], [&](unsigned type, std::string_view payload) {
        if (type != answer) return;
        // 607: name "bench/<n>.mp3" speed; 751: name <n>.
        const auto blank = payload.find(' ');
        if (blank == std::string_view::npos) return;  // the server's own liveness ping
        const auto digits = payload.find_first_of("0123456789", blank + 1);
        if (digits == std::string_view::npos) return;
        std::size_t n = 0;
        std::from_chars(payload.data() + digits, payload.data() + payload.size(), n);
        if (n >= total) return;
        const auto now = TransferClock::now();
        figures.latencies_us.push_back(std::chrono::duration<double, std::micro>(now - sent_at[n]).count());
        --senders[n % count].in_flight;
        ++figures.relayed;
      });
    }
  }
  figures.seconds = std::chrono::duration<double>(TransferClock::now() - start).count();
  return figures;
}

}  // namespace korvane::bench_support
