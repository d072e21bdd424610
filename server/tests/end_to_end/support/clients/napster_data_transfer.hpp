#pragma once
// Both sides of one download between two Napster clients, over their own connection on
// 127.0.0.1: the uploader's data port, which greets with "1", takes "GET" and "<nick> "<file>"
// <offset>" and sends the size and the bytes, and the downloader that connects to it. Every wait
// is bounded.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binary/listening_loopback_port.hpp"
#include "clients/loopback_client.hpp"

namespace korvane::test_helpers {

// Bytes from the socket until `done` holds for them, the peer closes or the bound passes.
template <class Done>
inline std::string read_until(int fd, Done done, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  char buffer[512];
  while (!done(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An uploader's data port on 127.0.0.1, and its side of one Napster download: it greets with
// "1", takes "GET" and "<nick> "<file>" <offset>", and sends the size and the bytes when the nick
// and file are those of the upload request it was told of, else "INVALID REQUEST", as clients do.
class ListeningDataPort {
 public:
  std::uint16_t port() const { return listening_.port(); }

  // "served", or what went wrong.
  std::string serve_one_get(const std::string& requested_by, const std::string& file, const std::string& content) {
    pollfd ready{listening_.fd(), POLLIN, 0};
    if (::poll(&ready, 1, 15000) <= 0) return "no connection";
    const int peer = ::accept4(listening_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return "no connection";
    std::string outcome = "served";
    if (!write_all(peer, "1")) {
      ::close(peer);
      return "greeting not sent";
    }
    const std::string request = read_until(peer, [](const std::string& got) {
      return got.starts_with("GET") && got.ends_with("\" 0");
    });
    const std::string expected = "GET" + requested_by + " \"" + file + "\" 0";
    if (request != expected) {
      (void)write_all(peer, "INVALID REQUEST");
      outcome = "refused " + request;
    } else if (!write_all(peer, std::to_string(content.size()) + content)) {
      outcome = "file not sent";
    }
    ::close(peer);
    return outcome;
  }

 private:
  ListeningLoopbackPort listening_;
};

// The downloader's side: connects to the uploader's data port, reads its "1", asks for the file
// under its own nick from offset 0 and reads the answer to the end.
inline std::string fetch_by_get(std::uint16_t port, const std::string& nick, const std::string& file) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "<no connection>";
  std::string answer;
  if (read_until(fd, [](const std::string& got) { return !got.empty(); }) == "1" &&
      write_all(fd, "GET") && write_all(fd, nick + " \"" + file + "\" 0")) {
    answer = read_until(fd, [](const std::string&) { return false; });
  }
  ::close(fd);
  return answer;
}

}  // namespace korvane::test_helpers
