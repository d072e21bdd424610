#pragma once
// Many unregistered clients logged in to a loopback server at once: every connection opened and
// its login sent first, then the acknowledgements collected as they come. For the tests and
// benchmarks that need a server full of sessions, not the time of each login.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_client.hpp"

namespace korvane::test_helpers {

// Raises this process's limit of open descriptors to its hard limit, for the sockets of a burst
// and, inherited, the server's for them; the limit now in force.
inline rlim_t raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Whether the bytes read so far begin with a complete type-3 frame (the login acknowledgement).
inline bool begins_with_login_ack(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  const std::size_t length = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
  return bytes[2] == 3 && bytes[3] == 0 && bytes.size() >= 4 + length;
}

// Logs in `count` clients named `prefix` and a five-digit number, waiting at most `limit` for the
// acknowledgements; the descriptors of those acknowledged (the caller closes them), the others
// closed. The server must admit unregistered users and that many connections from one address.
inline std::vector<int> log_in_burst(std::uint16_t port, std::size_t count, std::string_view prefix,
                                     std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::vector<int> clients;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connect_loopback(port);
    if (fd < 0) break;
    char number[24];
    std::snprintf(number, sizeof number, "%05zu", i);
    const std::string frame = le_frame(2, std::string(prefix) + number + " pw 6699 \"burst-client 1.0\" 3");
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      ::close(fd);
      break;
    }
    clients.push_back(fd);
  }
  std::vector<std::string> received(clients.size());
  std::vector<bool> answered(clients.size(), false);
  std::vector<bool> acknowledged(clients.size(), false);
  std::size_t left = clients.size();
  std::vector<pollfd> waiting;
  std::vector<std::size_t> which;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    waiting.clear();
    which.clear();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (answered[i]) continue;
      waiting.push_back(pollfd{clients[i], POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (std::size_t w = 0; w < waiting.size(); ++w) {
      if ((waiting[w].revents & (POLLIN | POLLHUP)) == 0) continue;
      const std::size_t i = which[w];
      char chunk[4096];
      const ssize_t got = ::read(clients[i], chunk, sizeof chunk);
      if (got > 0) received[i].append(chunk, static_cast<std::size_t>(got));
      if (got <= 0 || begins_with_login_ack(received[i])) {
        answered[i] = true;
        acknowledged[i] = got > 0;
        --left;
      }
    }
  }
  std::vector<int> logged_in;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (acknowledged[i]) {
      logged_in.push_back(clients[i]);
    } else {
      ::close(clients[i]);
    }
  }
  return logged_in;
}

}  // namespace korvane::test_helpers
