#pragma once
// The administrator of the end-to-end tests: the admin password turned on through the loopback
// bypass and a signed-in session (its cookie, CSRF token and Origin on every change), an event
// stream read from its open connection as it arrives, and the event WebSocket opened on a bare
// connection, which the caller reads as it likes or not at all.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_client.hpp"
#include "loopback_http.hpp"

namespace korvane::test_helpers {

inline constexpr const char* kJsonContent = "Content-Type: application/json";

inline std::string admin_origin(std::uint16_t admin_port) {
  return "Origin: http://127.0.0.1:" + std::to_string(admin_port);
}

// The header lines of a session signed in with the password sign_in_admin turned on (cookie, CSRF
// token, Origin, JSON content type); empty when the sign-in failed.
inline std::vector<std::string> sign_in_admin_again(std::uint16_t admin_port, std::string& failure) {
  const HttpAnswer signed_in = http_request(admin_port, "POST", "/api/v1/auth/login",
                                            {admin_origin(admin_port), kJsonContent},
                                            R"({"username":"Admin","password":"right"})");
  const auto set_cookie = signed_in.header("set-cookie");
  const auto token_at = signed_in.body.find("\"csrfToken\":\"");
  if (signed_in.status != 200 || !set_cookie || token_at == std::string::npos) {
    failure = "login: " + std::to_string(signed_in.status) + " " + signed_in.body;
    return {};
  }
  return {"Cookie: " + set_cookie->substr(0, set_cookie->find(';')),
          "x-korvane-csrf: " + signed_in.body.substr(token_at + 13, 64), admin_origin(admin_port), kJsonContent};
}

// The header lines of a signed-in session (cookie, CSRF token, Origin, JSON content type); empty
// when the password could not be turned on or the sign-in failed.
inline std::vector<std::string> sign_in_admin(std::uint16_t admin_port, std::string& failure) {
  const HttpAnswer turned_on =
      http_request(admin_port, "PUT", "/api/v1/admin/settings/admin-access", {admin_origin(admin_port), kJsonContent},
                   R"({"exposure":"loopback","passwordEnabled":true,"username":"Admin","password":"right"})");
  if (turned_on.status != 200) {
    failure = "admin-access: " + std::to_string(turned_on.status) + " " + turned_on.body;
    return {};
  }
  return sign_in_admin_again(admin_port, failure);
}

// The last value of a counter figure ("key":digits) in a received text, -1 when none.
inline long last_figure(const std::string& text, std::string_view key) {
  const std::regex figure("\"" + std::string(key) + "\":([0-9]+)");
  long found = -1;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), figure); it != std::sregex_iterator(); ++it) {
    found = std::stol((*it)[1].str());
  }
  return found;
}

// A GET kept open: what the server writes is collected as it comes.
class OpenHttpStream {
 public:
  OpenHttpStream(std::uint16_t port, std::string_view target, const std::vector<std::string>& header_lines)
      : fd_(connect_loopback(port)) {
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& line : header_lines) request += line + "\r\n";
    request += "\r\n";
    if (fd_ >= 0) (void)::write(fd_, request.data(), request.size());
  }
  ~OpenHttpStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenHttpStream(const OpenHttpStream&) = delete;
  OpenHttpStream& operator=(const OpenHttpStream&) = delete;

  // Reads until the text has arrived (true), the server closed or the time is up.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return received_.find(text) != std::string::npos;
    }
    return true;
  }
  // Reads until the server closes the connection (true) or the time is up.
  bool wait_for_close(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_) {
      if (!read_some(deadline)) return closed_;
    }
    return true;
  }
  // As wait_for, then forgets what was received up to the end of the text, so a long stream is
  // not searched again from its start.
  bool take_through(std::string_view text, std::chrono::milliseconds limit) {
    if (!wait_for(text, limit)) return false;
    received_.erase(0, received_.find(text) + text.size());
    return true;
  }
  const std::string& received() const { return received_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

// One text frame as a client sends it: final, masked (with a fixed key; the server only unmasks).
inline std::string masked_text_frame(std::string_view text) {
  std::string frame{static_cast<char>(0x81)};
  if (text.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | text.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(text.size() >> 8));
    frame.push_back(static_cast<char>(text.size() & 0xFF));
  }
  constexpr char kMask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(kMask, 4);
  for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ kMask[i % 4]));
  return frame;
}

// The console's event WebSocket on a bare loopback connection (no password set: the loopback
// bypass), upgraded and sent one request, `request` (a subscription's JSON); -1 when the upgrade
// was not answered 101 within five seconds. `receive_buffer` (bytes, 0 for the system's) is set
// before the connect, so that a caller that never reads makes the server's writes wait early.
inline int open_event_socket(std::uint16_t admin_port, std::string_view request, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(admin_port);
  const std::string upgrade = "GET /api/v1/events/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(admin_port) +
                              "\r\n" + admin_origin(admin_port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::write(fd, upgrade.data(), upgrade.size()) != static_cast<ssize_t>(upgrade.size())) {
    ::close(fd);
    return -1;
  }
  // The server says nothing after its answer until the request below, so the answer's end is
  // the end of what arrives first.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string frame = masked_text_frame(request);
  if (!answer.starts_with("HTTP/1.1 101") ||
      ::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Counts the messages of one type ("metrics", "log") arriving on an event socket that
// open_event_socket opened, reading whatever the socket holds.
class EventTypeCounter {
 public:
  EventTypeCounter(int fd, std::string_view type) : fd_(fd), needle_("\"type\":\"" + std::string(type) + "\"") {}

  // Reads until `count` messages arrived in all (true), the socket closed or the time is up.
  bool wait_for(std::uint64_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen_ < count && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[16384];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      // A type split between two reads is found in the kept tail.
      tail_.append(buffer, static_cast<std::size_t>(got));
      for (auto at = tail_.find(needle_); at != std::string::npos; at = tail_.find(needle_, at + 1)) ++seen_;
      tail_.erase(0, tail_.size() > needle_.size() ? tail_.size() - needle_.size() + 1 : 0);
    }
    return seen_ >= count;
  }
  std::uint64_t seen() const { return seen_; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  std::string needle_;
  std::string tail_;
  std::uint64_t seen_ = 0;
  bool closed_ = false;
};

}  // namespace korvane::test_helpers
