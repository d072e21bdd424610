#pragma once
// What the load benchmarks that time clients of the real binary share: the microseconds since an
// instant, a percentile of the measured times, the wait for a frame type, one private message
// timed until it is read, a client logged in and acknowledged, and a listening socket of the
// benchmark's own on a free loopback port.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/loopback_client.hpp"

namespace korvane::bench_support {

using LoadClock = std::chrono::steady_clock;

inline double micros_since(LoadClock::time_point start) {
  return std::chrono::duration<double, std::micro>(LoadClock::now() - start).count();
}

// The value at that share (0 to 1) of the sorted values; 0 for none.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// A socket listening on 127.0.0.1 at a port the system chose, and that port; -1 and 0 when
// none could be opened.
inline std::pair<int, std::uint16_t> open_loopback_listener(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(address.sin_port)};
}

// Reads frames until one of the type (true) or ten seconds without one.
inline bool await_type(test_helpers::LoopbackFrameConnection& client, std::uint16_t wanted) {
  while (auto frame = client.next(std::chrono::seconds(10))) {
    if (frame->type == wanted) return true;
  }
  return false;
}

// One private message (205) sent and read by the recipient, who sees it from `sender_name`; its
// time in microseconds, or a negative value when it did not arrive within ten seconds.
inline double private_message_round(test_helpers::LoopbackFrameConnection& sender,
                                    test_helpers::LoopbackFrameConnection& recipient, const std::string& recipient_name,
                                    const std::string& sender_name, const std::string& text) {
  constexpr std::uint16_t kPrivateMessage = 205;
  const auto start = LoadClock::now();
  if (!sender.send(kPrivateMessage, recipient_name + " " + text)) return -1;
  const std::string expected = sender_name + " " + text;
  while (auto frame = recipient.next(std::chrono::seconds(10))) {
    if (frame->type == kPrivateMessage && frame->payload == expected) return micros_since(start);
  }
  return -1;
}

// A client whose login (unregistered, link speed 3) was acknowledged; none otherwise.
inline std::unique_ptr<test_helpers::LoopbackFrameConnection> log_in_client(std::uint16_t port, const std::string& name) {
  constexpr std::uint16_t kLoginAck = 3;
  auto client = std::make_unique<test_helpers::LoopbackFrameConnection>(port);
  if (!client->connected() || !client->send(2, name + " pw 6699 \"bench-client 1.0\" 3") ||
      !await_type(*client, kLoginAck)) {
    return nullptr;
  }
  return client;
}

}  // namespace korvane::bench_support
