#pragma once
// The client side of a test that talks to a server over loopback TCP: frames in the client byte
// order, a connection to a loopback port, reading until the server goes quiet or closes, and the
// resident memory of a server process. No test framework in here, so a benchmark may use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test_helpers {

// One frame as a client sends it: payload length and type, each two bytes, low byte first.
inline std::string le_frame(std::uint16_t type, std::string_view payload) {
  std::string frame{static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8),
                    static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  return frame + std::string(payload);
}

// A connection to the IPv6 loopback ::1; -1 when it could not be made.
inline int connect_loopback_v6(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection to the port on an IPv4 address of this host ("127.0.0.2"); -1 when it could not
// be made.
inline int connect_loopback_at(std::string_view ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(ip).c_str(), &address.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection to the loopback port; -1 when it could not be made.
inline int connect_loopback(std::uint16_t port) { return connect_loopback_at("127.0.0.1", port); }

// Up to `limit` bytes, until the peer closes or stays silent for `quiet`.
inline std::string receive_until_quiet(int fd, std::chrono::milliseconds quiet, std::size_t limit = SIZE_MAX) {
  std::string answer;
  char buffer[512];
  pollfd ready{fd, POLLIN, 0};
  while (answer.size() < limit && ::poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - answer.size()));
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

// Reads until the peer closes or `limit` passes; the time it took, none when it did not close.
inline std::optional<std::chrono::steady_clock::duration> wait_for_close(int fd,
                                                                          std::chrono::steady_clock::duration limit) {
  const auto start = std::chrono::steady_clock::now();
  char buffer[4096];
  while (std::chrono::steady_clock::now() - start < limit) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::chrono::steady_clock::now() - start;
  }
  return std::nullopt;
}

// A figure in KiB of the process's /proc status, by its field name with the colon ("VmRSS:",
// "RssAnon:"); 0 when it cannot be read.
inline std::uint64_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      std::istringstream fields(line.substr(field.size()));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib;
    }
  }
  return 0;
}

// The process's resident memory in KiB; 0 when it cannot be read.
inline std::uint64_t resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// One client connection that writes and reads whole frames.
struct LoopbackFrame {
  std::uint16_t type = 0;
  std::string payload;
};

class LoopbackFrameConnection {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoopbackFrameConnection(std::uint16_t port, bool ipv6 = false)
      : fd_(ipv6 ? connect_loopback_v6(port) : connect_loopback(port)) {}
  // To a server listening on another IPv4 address of this host.
  LoopbackFrameConnection(std::string_view ip, std::uint16_t port) : fd_(connect_loopback_at(ip, port)) {}
  ~LoopbackFrameConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackFrameConnection(const LoopbackFrameConnection&) = delete;
  LoopbackFrameConnection& operator=(const LoopbackFrameConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends both directions but keeps the descriptor: a send or read waiting in another thread
  // returns at once, with an error or end of input.
  void shut_down() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  // Ends this side's sending only (a half-close): the server reads the end of input, and what it
  // still sends can be read here.
  void shut_down_sending() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  // What the kernel may hold for this side unread: a tiny buffer makes a peer that stops reading
  // here soon find the connection full.
  void set_receive_buffer(int bytes) const {
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // Bounds how long one send may wait for the other side to take the bytes; a send that is not
  // taken in time fails.
  void limit_send_wait(std::chrono::milliseconds limit) const {
    timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }

  bool send(std::uint16_t type, std::string_view payload) {
    const std::string frame = le_frame(type, payload);
    // A connection the server has closed fails the send instead of raising SIGPIPE.
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  // Several frames in one write, so that the server finds them all read at once.
  bool send_together(const std::vector<std::pair<std::uint16_t, std::string>>& frames) {
    std::string bytes;
    for (const auto& [type, payload] : frames) bytes += le_frame(type, payload);
    std::string_view left = bytes;
    while (!left.empty()) {
      const ssize_t sent = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      left.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The next frame within the limit; none at the limit or once the server closed.
  std::optional<LoopbackFrame> next(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      const std::string_view held = std::string_view(buffer_).substr(start_);
      if (held.size() >= 4) {
        const std::size_t length = static_cast<std::uint8_t>(held[0]) | (static_cast<std::uint8_t>(held[1]) << 8);
        if (held.size() >= 4 + length) {
          LoopbackFrame frame{static_cast<std::uint16_t>(static_cast<std::uint8_t>(held[2]) |
                                                         (static_cast<std::uint8_t>(held[3]) << 8)),
                              std::string(held.substr(4, length))};
          // Taken frames are dropped from the front only when more must be read, so a reply of
          // many frames is not moved once per frame.
          start_ += 4 + length;
          return frame;
        }
      }
      buffer_.erase(0, start_);
      start_ = 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Whether a read found the connection closed by the server (or failed), rather than only
  // nothing within its limit.
  bool ended() const { return ended_; }

  // Whether the server closes the connection within the limit; what it still sends is dropped.
  bool closed_within(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    buffer_.clear();
    start_ = 0;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[65536];
      if (::read(fd_, chunk, sizeof chunk) <= 0) return true;
    }
  }

  // Called with each frame that a wait for another one passes over, which is otherwise dropped.
  void on_skipped(std::function<void(const LoopbackFrame&)> hook) { skipped_ = std::move(hook); }

  // Frames until one that the predicate accepts (included); none when none comes in time.
  template <class Accept>
  std::optional<LoopbackFrame> next_matching(Accept accept, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (auto frame = next(deadline - Clock::now())) {
      if (accept(*frame)) return frame;
      if (skipped_) skipped_(*frame);
    }
    return std::nullopt;
  }

  // Frames up to and including the first of the type; none when it does not come in time.
  std::optional<std::vector<LoopbackFrame>> frames_until(std::uint16_t type, Clock::duration limit) {
    std::vector<LoopbackFrame> frames;
    const auto deadline = Clock::now() + limit;
    while (auto frame = next(deadline - Clock::now())) {
      frames.push_back(std::move(*frame));
      if (frames.back().type == type) return frames;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::function<void(const LoopbackFrame&)> skipped_;
  std::size_t start_ = 0;  // where the frames not yet taken begin in buffer_
  bool ended_ = false;
};

// How many descriptors the process has open; 0 when they cannot be listed.
inline std::size_t open_descriptor_count(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace korvane::test_helpers
