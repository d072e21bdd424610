#pragma once
// Plain exchanges with a served port, the HTTP client of the end-to-end tests: one HTTP/1.1
// request on a connection of its own to 127.0.0.1, ::1 or another address of this host, read
// until the server closes (split into status, header fields and body where a test wants that),
// and everything a one-reply port (the meta port, the extended report) writes before it closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_client.hpp"
#include "deadline_poll.hpp"

namespace korvane::test_helpers {

struct HttpAnswer {
  int status = 0;  // 0 when no answer came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first field of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const {
    const auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return text;
    };
    for (const auto& [field, value] : headers) {
      if (lower(field) == lower(std::string(name))) return value;
    }
    return std::nullopt;
  }
};

// A connection to an IPv4 address of this host; -1 when it could not be made.
inline int connect_ipv4(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole answer as the server sent it on `fd` (closed afterwards); empty when none came.
inline std::string http_exchange_on(int fd, const std::string& request) {
  if (fd < 0) return "";
  std::string answer;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

inline std::string http_exchange(std::uint16_t port, const std::string& request, bool ipv6 = false) {
  return http_exchange_on(ipv6 ? connect_loopback_v6(port) : connect_loopback(port), request);
}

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

// A GET of the path with "Connection: close", tried again for up to ten seconds while nothing
// answers (the admin server starts after the start-up banner).
inline std::string http_get(std::uint16_t port, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string answer;
  (void)holds_within(std::chrono::seconds(10), [&] { return !(answer = http_exchange(port, request)).empty(); },
                     std::chrono::milliseconds(100));
  return answer;
}

// The body of an HTTP answer: what follows the blank line after the header fields.
inline std::string http_body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

inline HttpAnswer parse_http_answer(const std::string& raw) {
  HttpAnswer answer;
  const auto head_end = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.1 ") || head_end == std::string::npos || raw.size() < 12) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    const std::size_t end = raw.find("\r\n", line);
    const std::string field = raw.substr(line, end - line);
    const std::size_t colon = field.find(':');
    if (colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < field.size() && field[value] == ' ') ++value;
      answer.headers.emplace_back(field.substr(0, colon), field.substr(value));
    }
    line = end + 2;
  }
  answer.body = raw.substr(head_end + 4);
  return answer;
}

// `method target` with the given extra header lines ("Name: value") and body; the body's length,
// "Connection: close" and (unless a line gives one) Host are added. `ip` is 127.0.0.1, ::1 or
// another IPv4 address of this host.
inline HttpAnswer http_request_at(const std::string& ip, std::uint16_t port, std::string_view method,
                                  std::string_view target, const std::vector<std::string>& header_lines = {},
                                  std::string_view body = {}) {
  const bool ipv6 = ip == "::1";
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& line : header_lines) {
    request += line + "\r\n";
    has_host = has_host || line.starts_with("Host:");
  }
  if (!has_host) request += "Host: " + (ipv6 ? "[::1]" : ip) + ":" + std::to_string(port) + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  const int fd = ipv6 ? connect_loopback_v6(port) : ip == "127.0.0.1" ? connect_loopback(port) : connect_ipv4(ip, port);
  return parse_http_answer(http_exchange_on(fd, request));
}

inline HttpAnswer http_request(std::uint16_t port, std::string_view method, std::string_view target,
                               const std::vector<std::string>& header_lines = {}, std::string_view body = {},
                               bool ipv6 = false) {
  return http_request_at(ipv6 ? "::1" : "127.0.0.1", port, method, target, header_lines, body);
}

}  // namespace korvane::test_helpers
