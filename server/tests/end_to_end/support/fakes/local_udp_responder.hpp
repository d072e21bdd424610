#pragma once
// A UDP responder for tests of the SSDP search: bound to 127.0.0.1 on a free port, or to the
// SSDP port with the SSDP group joined on the loopback interface (inside a network namespace of
// the test's own); every datagram gets the answers the test's function gives, each sent back to
// its sender as one datagram.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test_helpers {

class LocalUdpResponder {
 public:
  using Answers = std::function<std::vector<std::string>(const std::string& request)>;
  struct OnGroup {};  // 0.0.0.0:1900 with 239.255.255.250 joined on lo

  explicit LocalUdpResponder(Answers answers) : answers_(std::move(answers)) {
    open(htonl(INADDR_LOOPBACK), 0, false);
  }
  LocalUdpResponder(OnGroup, Answers answers) : answers_(std::move(answers)) { open(htonl(INADDR_ANY), 1900, true); }
  ~LocalUdpResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LocalUdpResponder(const LocalUdpResponder&) = delete;
  LocalUdpResponder& operator=(const LocalUdpResponder&) = delete;

  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void open(in_addr_t address, std::uint16_t port, bool join_group) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    socklen_t length = sizeof local;
    ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (ready_ && join_group) {
      ip_mreq group{};
      ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
      ::inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
      ready_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      const std::string request(buffer, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      for (const auto& answer : answers_(request)) {
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }

  Answers answers_;
  int fd_ = -1;
  bool ready_ = false;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace korvane::test_helpers
