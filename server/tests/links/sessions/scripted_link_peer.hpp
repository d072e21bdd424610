#pragma once
// A linked server played by a test on a blocking loopback socket: it accepts the given number
// of connections and answers each with the test's script, reading and writing frames with
// big-endian header words.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "link_test_frame.hpp"

namespace korvane::server_link::testing {

// A peer played on a blocking socket: it answers each connection with the script given.
class ScriptedPeer {
 public:
  // Reads a big-endian frame; none at the end of the stream or after two seconds of silence.
  static std::optional<Frame> read_frame(int fd) {
    std::string bytes;
    const auto take = [&](std::size_t count) {
      while (bytes.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 2000) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0) return false;
        bytes.append(chunk, static_cast<std::size_t>(got));
      }
      return true;
    };
    if (!take(4)) return std::nullopt;
    const std::size_t length = (static_cast<std::uint8_t>(bytes[0]) << 8) | static_cast<std::uint8_t>(bytes[1]);
    const auto type = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[2]) << 8) |
                                                 static_cast<std::uint8_t>(bytes[3]));
    if (!take(4 + length)) return std::nullopt;
    return Frame{type, bytes.substr(4)};
  }
  static void write_frame(int fd, std::uint16_t type, std::string_view payload) {
    std::string bytes{static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF),
                      static_cast<char>(type >> 8), static_cast<char>(type & 0xFF)};
    bytes.append(payload);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  using Script = std::function<void(int fd, std::size_t connection)>;
  ScriptedPeer(std::size_t connections, Script script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections, script = std::move(script)] {
      for (std::size_t i = 0; i < connections; ++i) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        script(fd, i);
        ::close(fd);
      }
    });
  }
  ~ScriptedPeer() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace korvane::server_link::testing
