#pragma once
// A socket listening on a port of 127.0.0.1 that the system picks, held by the test for as long
// as the object lives: a peer's data port, or a port a server under test must find taken. Port 0
// when it could not be opened. No test framework in here.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace korvane::test_helpers {

class ListeningLoopbackPort {
 public:
  ListeningLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~ListeningLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ListeningLoopbackPort(const ListeningLoopbackPort&) = delete;
  ListeningLoopbackPort& operator=(const ListeningLoopbackPort&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace korvane::test_helpers
