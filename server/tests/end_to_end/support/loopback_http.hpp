#pragma once
// Plain exchanges with a served port: one HTTP/1.1 request with the whole answer, and everything
// a one-reply port (the meta port, the extended report) writes before it closes.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "loopback_client.hpp"

namespace korvane::test_helpers {

// Everything written on a new connection to the loopback port until the server closes it;
// empty when no connection could be made.
inline std::string read_until_closed(std::uint16_t port, const std::string& send = {}) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  std::string answer;
  if (send.empty() || ::write(fd, send.data(), send.size()) == static_cast<ssize_t>(send.size())) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

// One HTTP/1.1 request on a connection of its own; the whole answer, empty when none came.
inline std::string http_exchange(std::uint16_t port, const std::string& request) {
  return read_until_closed(port, request);
}

// A GET of the path with "Connection: close", tried again for up to five seconds while nothing
// answers (the admin server starts after the start-up banner).
inline std::string http_get(std::uint16_t port, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
    answer = http_exchange(port, request);
    if (answer.empty()) ::usleep(100'000);
  }
  return answer;
}

// The body of an HTTP answer: what follows the blank line after the header fields.
inline std::string http_body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace korvane::test_helpers
