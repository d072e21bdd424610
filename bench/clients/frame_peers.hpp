#pragma once
// The cost benchmark's clients: a socket each with the bytes read that do not yet make a whole
// frame, a frame sent whole, the wait until every client of a round has its answers, and the
// logins and shares its parts begin with.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/loopback_client.hpp"

namespace korvane::bench_support {

// One client socket and the bytes read from it that do not yet make a whole frame.
struct Peer {
  int fd = -1;
  std::string held;
  std::size_t counted = 0;  // frames of the awaited type since the last wait began
};

inline bool send_frame(const Peer& peer, std::uint16_t type, std::string_view payload) {
  const std::string frame = test_helpers::le_frame(type, payload);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(peer.fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Counts the whole frames of the type in what the peer holds, dropping every whole frame.
inline void count_frames(Peer& peer, std::uint16_t type) {
  std::size_t at = 0;
  while (peer.held.size() - at >= 4) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(peer.held.data() + at);
    const std::size_t length = bytes[0] | (bytes[1] << 8);
    if (peer.held.size() - at < 4 + length) break;
    if ((bytes[2] | (bytes[3] << 8)) == type) ++peer.counted;
    at += 4 + length;
  }
  peer.held.erase(0, at);
}

// Reads every peer until each has `want` frames of the type, or nothing came for ten seconds
// (false). `want` 0 reads until the peers are quiet for 100 ms (draining what they were sent).
inline bool await_each(std::vector<Peer*> peers, std::uint16_t type, std::size_t want) {
  for (Peer* peer : peers) peer->counted = 0;
  std::vector<pollfd> ready;
  std::vector<Peer*> waiting = std::move(peers);
  char chunk[65536];
  while (!waiting.empty()) {
    ready.clear();
    for (const Peer* peer : waiting) ready.push_back({peer->fd, POLLIN, 0});
    const int got = ::poll(ready.data(), ready.size(), want == 0 ? 100 : 10'000);
    if (got <= 0) return want == 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Peer& peer = *waiting[i];
      if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::read(peer.fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        peer.held.append(chunk, static_cast<std::size_t>(n));
        count_frames(peer, type);
      }
      if (want == 0 || peer.counted < want) waiting[kept++] = &peer;
    }
    waiting.resize(kept);
  }
  return true;
}

inline std::vector<Peer*> all_of(std::vector<Peer>& peers, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::vector<Peer*> out;
  for (std::size_t i = from; i < std::min(to, peers.size()); ++i) out.push_back(&peers[i]);
  return out;
}

inline void close_all(std::vector<Peer>& peers) {
  for (Peer& peer : peers) {
    if (peer.fd >= 0) ::close(peer.fd);
    peer.fd = -1;
  }
}

inline constexpr std::uint16_t kLoginFrame = 2;
inline constexpr std::uint16_t kLoginAckFrame = 3;
inline constexpr std::uint16_t kShareDirectoryFrame = 870;

// A login as an unregistered user.
inline std::string login_payload(const std::string& name) { return name + " pw 6699 \"cost-bench 1.0\" 3"; }

// Connects and logs in peers [from, to) named prefix + index, all at once, then awaits every
// acknowledgement.
inline bool log_in_burst(std::vector<Peer>& peers, std::size_t from, std::size_t to, std::uint16_t port,
                         const char* prefix) {
  for (std::size_t i = from; i < to; ++i) {
    peers[i].fd = test_helpers::connect_loopback(port);
    if (peers[i].fd < 0 || !send_frame(peers[i], kLoginFrame, login_payload(prefix + std::to_string(i)))) return false;
  }
  return await_each(all_of(peers, from, to), kLoginAckFrame, 1);
}

// A search (200) that matches none of the searchers' files.
inline constexpr const char* kNothingQuery = "FILENAME CONTAINS \"qqqnothing\" MAX_RESULTS 100";

// Logs in the searchers, each sharing 100 files, and waits until the shares are in.
inline bool log_in_searchers(std::vector<Peer>& searchers, std::uint16_t port) {
  if (!log_in_burst(searchers, 0, searchers.size(), port, "f")) return false;
  for (std::size_t c = 0; c < searchers.size(); ++c) {
    std::string payload = "C:\\music";
    for (std::size_t f = 0; f < 100; ++f) {
      payload += " song_" + std::to_string(c * 100 + f) + "_alpha.mp3 00000000000000000000000000000000 4000000 128 44100 240";
    }
    if (!send_frame(searchers[c], kShareDirectoryFrame, payload)) return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  await_each(all_of(searchers), 0, 0);
  return true;
}

}  // namespace korvane::bench_support
