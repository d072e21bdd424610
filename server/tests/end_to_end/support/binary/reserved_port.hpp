#pragma once
// A TCP port that stays the test's own while the object lives. The socket is bound with
// SO_REUSEADDR but never listens: the kernel then gives the port to no other bind and to no
// outgoing connection, of this process or any other (a second test run beside this one), while a
// server under test, whose listeners set SO_REUSEADDR too, can still listen on it, stop, and
// listen on it again. Until a server listens there, connections to it are refused.
//
// A port that is merely found free and closed again can be taken by anyone before the server
// binds it; hold a ReservedPort for as long as the port is in use instead. No test framework in
// here, so a benchmark may use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvane::test_helpers {

class ReservedPort {
 public:
  // A port the system picks on the IPv4 or IPv6 address given as text, or the port given (to
  // hold one port number on a second address too); throws when it cannot be reserved there. By
  // default the port is held on every IPv4 address: a server under test may listen on 0.0.0.0,
  // and a port held on 127.0.0.1 alone could still be handed to a socket bound to another
  // loopback address (the admin flood test's clients come from 127.0.0.2 and up), which makes
  // that wildcard bind fail.
  explicit ReservedPort(std::string_view ip = "0.0.0.0", std::uint16_t port = 0) {
    const std::string text(ip);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
               ::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    } else {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument), "no address: " + text);
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      const int error = errno;
      if (fd_ >= 0) ::close(fd_);
      throw std::system_error(error, std::system_category(), "cannot reserve a port on " + text);
    }
    port_ = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ReservedPort(ReservedPort&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}
  ReservedPort& operator=(ReservedPort&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
      port_ = std::exchange(other.port_, 0);
    }
    return *this;
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  ~ReservedPort() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace korvane::test_helpers
