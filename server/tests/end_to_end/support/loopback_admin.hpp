#pragma once
// The administrator of the end-to-end tests: the admin password turned on through the loopback
// bypass and a signed-in session (its cookie, CSRF token and Origin on every change), and an
// event stream read from its open connection as it arrives.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

}  // namespace korvane::test_helpers
