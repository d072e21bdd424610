// The console stays reachable under a flood, over the real binary: while 600 connections from
// twenty loopback addresses other than 127.0.0.1 hold back their request header (half of them
// send nothing, half drip a byte every half second, and each one closed is opened again), a normal
// request from 127.0.0.1 is answered within a second, again and again past the header deadline,
// and so it is while the flood comes from 127.0.0.1 itself;
// an event stream whose reader stopped reading is closed once a write has waited past its
// deadline, or once its bytes have waited unacknowledged as long, so it does not keep its slot for
// good; and streams left open keep no more than their share of the slots, a stream given up for a
// newer one giving its slot back at once, although a console event stream writes nothing for 15 s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "binary/process_sockets.hpp"
#include "binary/server_process.hpp"
#include "binary/soak_duration.hpp"

namespace korvane::end_to_end {
namespace admin_flood_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// A connection from `from` (a loopback address of this host) to the port; -1 when none was made
// within the limit. A `receive_buffer` above 0 is set before connecting: a small window, which a
// reader that stops reading shuts soon.
int connect_from(const std::string& from, std::uint16_t port, std::chrono::milliseconds limit, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  set_timeouts(fd, limit);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status of a GET of /api/v1/ready from 127.0.0.1 and how long the whole exchange took; status 0
// when no answer came within the limit.
std::pair<int, Clock::duration> timed_ready_request(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const int fd = connect_from("127.0.0.1", port, limit);
  if (fd < 0) return {0, Clock::now() - start};
  const std::string request =
      "GET /api/v1/ready HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    while (Clock::now() - start < limit) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  const auto took = Clock::now() - start;
  return {answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0, took};
}

// Keeps `per_address` connections open from each of the addresses, none of which ever completes
// a request header; a connection the server closes is opened again at once.
class HeaderFlood {
 public:
  HeaderFlood(std::uint16_t port, std::vector<std::string> addresses, int per_address) : port_(port) {
    for (const auto& address : addresses) {
      for (int i = 0; i < per_address; ++i) held_.push_back(Held{address, -1, i % 2 == 1, Clock::now(), 0});
    }
    thread_ = std::thread([this] { run(); });
  }
  ~HeaderFlood() {
    stop_.store(true);
    thread_.join();
    for (auto& held : held_) {
      if (held.fd >= 0) ::close(held.fd);
    }
  }
  int reopened() const { return reopened_.load(); }

 private:
  struct Held {
    std::string from;
    int fd;
    bool drips;
    Clock::time_point next_drip;
    std::size_t sent = 0;
  };

  void run() {
    static constexpr std::string_view kDrip = "GET /api/v1/ready HTTP/1.1\r\nX-Slow: ";
    while (!stop_.load()) {
      std::vector<pollfd> watched;
      for (auto& held : held_) {
        if (held.fd < 0) {
          held.fd = connect_from(held.from, port_, 1000ms);
          held.next_drip = Clock::now();
          reopened_.fetch_add(1);
          if (stop_.load()) return;
        }
        watched.push_back(pollfd{held.fd, POLLIN, 0});
      }
      ::poll(watched.data(), watched.size(), 100);
      const auto now = Clock::now();
      for (std::size_t i = 0; i < held_.size(); ++i) {
        auto& held = held_[i];
        if (held.fd < 0) continue;
        char buffer[256];
        if (watched[i].revents != 0 && ::read(held.fd, buffer, sizeof buffer) <= 0) {
          ::close(held.fd);
          held.fd = -1;
          continue;
        }
        if (held.drips && now >= held.next_drip) {
          const std::size_t at = held.sent++ % kDrip.size();
          (void)::send(held.fd, kDrip.data() + at, 1, MSG_NOSIGNAL);
          held.next_drip = now + 500ms;
        }
      }
    }
  }

  std::uint16_t port_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

class AdminFloodEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
    ASSERT_NO_FATAL_FAILURE(serve_console());
  }
  void expect_answered_while_flooded(const std::vector<std::string>& addresses);
};

// While 600 connections from `addresses` hold back their headers, requests from 127.0.0.1 are
// answered within the bound, again and again past the header deadline.
void AdminFloodEndToEnd::expect_answered_while_flooded(const std::vector<std::string>& addresses) {
  const int initially = 600;
  HeaderFlood flood(admin_port, addresses, initially / static_cast<int>(addresses.size()));
  // Past the 10 s header deadline, so that the flood's connections are cut and opened again.
  const auto until = Clock::now() + 14s;
  // A second for the server users run; the sanitized one's bound stays below the flood's 10 s
  // header deadline, which a request that waited for a slot would wait for.
  const std::chrono::milliseconds bound = answer_bound(1000ms);
  int answered = 0;
  while (Clock::now() < until) {
    const auto [status, took] = timed_ready_request(admin_port, bound);
    ASSERT_EQ(status, 200) << "request " << answered << " after " << flood.reopened() << " flood connections";
    EXPECT_LT(took, bound);
    ++answered;
    // The next request once the flood has had a turn to take freed slots again.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 100);
  }
  EXPECT_GT(flood.reopened(), initially);  // the server cut some of the flood's connections
}

TEST_F(AdminFloodEndToEnd, ALoopbackRequestIsAnsweredWithinASecondWhileOthersHoldTheirHeadersBack) {
  std::vector<std::string> addresses;
  for (int host = 2; host <= 21; ++host) addresses.push_back("127.0.0." + std::to_string(host));
  expect_answered_while_flooded(addresses);
}

// The flood comes from the very address the real requests come from: each newer connection from
// it takes the place of its oldest one still waiting for its header.
TEST_F(AdminFloodEndToEnd, ARequestIsAnsweredWhileItsOwnAddressHoldsHeadersBack) {
  expect_answered_while_flooded({"127.0.0.1"});
}

TEST_F(AdminFloodEndToEnd, AnEventStreamWhoseReaderStoppedIsClosed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // A small receive window, so that the server's writes stop being taken soon.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(admin_port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
  const std::uint16_t stalled_port = local_port_of(fd);
  const std::string request =
      "GET /api/v1/logs/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(admin_port) + "\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // The stream has begun (its header came); from here on the test reads nothing more.
  set_timeouts(fd, 10000ms);
  std::string begun;
  char byte = 0;
  while (!begun.ends_with("\r\n\r\n") && ::read(fd, &byte, 1) == 1) begun.push_back(byte);
  ASSERT_TRUE(begun.starts_with("HTTP/1.1 200")) << begun;

  // Logins put events on the stream until the bytes the server could not hand to the reader stop
  // growing: its socket is full and a write waits for room.
  // Each login costs a loaded machine tens of milliseconds under the sanitizers, and the kernel
  // may grow the server's send buffer while it fills: the bound leaves room for both.
  const auto fill_deadline = Clock::now() + 240s;
  int logins = 0;
  std::uint64_t most = 0;
  int unchanged = 0;
  // Bytes left unacknowledged for the write deadline may end the stream while it still fills.
  bool ended_while_filling = false;
  while (unchanged < 10) {
    ASSERT_LT(Clock::now(), fill_deadline) << "the stream never filled after " << logins << " logins, " << most << " bytes waiting at most";
    const auto waiting = send_queue_to(server->pid(), stalled_port);
    if (!waiting) {
      ended_while_filling = true;
      break;
    }
    unchanged = *waiting > 0 && *waiting == most ? unchanged + 1 : 0;
    most = std::max(most, *waiting);
    auto client = log_in("reader" + std::to_string(logins++));
    ASSERT_FALSE(HasFailure());
  }
  const auto stalled_at = Clock::now();
  // The write deadline is 30 s: the server lets go of the connection soon after.
  const bool closed = ended_while_filling || process_lets_go(server->pid(), stalled_port, stalled_at + 60s);
  EXPECT_TRUE(closed) << "the stalled stream was still held after 60 s";
  ::close(fd);
  // The console still answers.
  EXPECT_EQ(timed_ready_request(admin_port, 5000ms).first, 200);
}

// A live stream opened from `from` whose response header has come; -1 when it did not.
int open_stream_from(const std::string& from, std::uint16_t port, std::string_view path, int receive_buffer = 0) {
  const int fd = connect_from(from, port, 10000ms, receive_buffer);
  if (fd < 0) return -1;
  const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string begun;
  char byte = 0;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    while (!begun.ends_with("\r\n\r\n") && ::read(fd, &byte, 1) == 1) begun.push_back(byte);
  }
  if (!begun.starts_with("HTTP/1.1 200")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Requests from 127.0.0.1, one after the other until `until`, each answered within the bound;
// how many and the slowest are printed under `what`.
void expect_requests_answered_until(std::uint16_t port, Clock::time_point until, const std::function<std::string()>& state,
                                    const char* what) {
  const std::chrono::milliseconds bound = answer_bound(1000ms);
  int answered = 0;
  Clock::duration slowest{};
  do {
    const auto [status, took] = timed_ready_request(port, bound);
    ASSERT_EQ(status, 200) << "request " << answered << "; " << state();
    EXPECT_LT(took, bound) << "request " << answered;
    slowest = std::max(slowest, took);
    ++answered;
  } while (Clock::now() < until);
  std::printf("%s: %d requests answered, the slowest in %.1f ms; %s\n", what, answered,
              std::chrono::duration<double, std::milli>(slowest).count(), state().c_str());
}

// 256 event streams opened from twenty loopback addresses and left open: they keep no more than
// their share of the slots, the oldest giving way, and requests are still answered.
TEST_F(AdminFloodEndToEnd, LiveStreamsLeftOpenLeaveRequestsAnswered) {
  std::vector<int> streams;
  for (int i = 0; i < 256; ++i) {
    const int fd = open_stream_from("127.0.0." + std::to_string(2 + i % 20), admin_port, "/api/v1/logs/stream");
    ASSERT_GE(fd, 0) << "stream " << i;
    streams.push_back(fd);
  }
  expect_requests_answered_until(
      admin_port, Clock::now() + soak_duration(3s), [] { return std::string("256 log streams opened"); },
      "256 log streams left open");
  // The streams given up were closed by the server: each reads its end (the ones still open wait
  // on a quiet log, so a poll tells them apart at once).
  int still_open = 0;
  for (const int fd : streams) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 0) == 0) ++still_open;
    ::close(fd);
  }
  EXPECT_LE(still_open, 64);
}

// The console's event stream: quiet but for a keep-alive every 15 s, so a stream given up for a
// newer one that waited for its next write to close would hold its slot that long.
constexpr std::string_view kConsoleStream = "/api/v1/console/channel/stream";
// The streams one address holds at once; a newer one closes its oldest.
constexpr std::size_t kStreamsPerAddress = 16;

// Closes every stream the server has closed (it reads its end); the number still open.
std::size_t close_ended_streams(std::vector<int>& streams) {
  std::erase_if(streams, [](int fd) {
    char buffer[4096];
    while (true) {
      pollfd watched{fd, POLLIN, 0};
      if (::poll(&watched, 1, 0) == 0) return false;
      if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;  // a keep-alive
      ::close(fd);
      return true;
    }
  });
  return streams.size();
}

// The streams still open once at most `limit` are, or once `bound` has passed: a stream given up
// for the last ones opened is closed a moment after them, so its end is waited for. The bound
// stays well inside the keep-alive's 15 s, which a stream kept until its next write would take.
std::size_t streams_open_within(std::vector<int>& streams, std::size_t limit, Clock::duration bound) {
  const auto deadline = Clock::now() + bound;
  while (close_ended_streams(streams) > limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    std::vector<pollfd> watched;
    for (const int fd : streams) watched.push_back(pollfd{fd, POLLIN, 0});
    (void)::poll(watched.data(), watched.size(), static_cast<int>(left));
  }
  return streams.size();
}

TEST_F(AdminFloodEndToEnd, QuietStreamsOpenedAtOnceLeaveRequestsAnswered) {
  constexpr int kOpeners = 16;
  constexpr int kEach = 16;
  std::mutex held_mutex;
  std::vector<int> streams;
  std::atomic<int> refused{0};
  std::latch go(kOpeners);
  std::vector<std::thread> openers;
  for (int t = 0; t < kOpeners; ++t) {
    openers.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        // A stream closed for a newer one before its header came reads no 200.
        const int fd = open_stream_from("127.0.0.1", admin_port, kConsoleStream);
        if (fd < 0) {
          refused.fetch_add(1);
          continue;
        }
        std::lock_guard lock{held_mutex};
        streams.push_back(fd);
      }
    });
  }
  for (auto& opener : openers) opener.join();
  ASSERT_GT(streams.size(), 0u);
  expect_requests_answered_until(
      admin_port, Clock::now() + soak_duration(3s),
      [&] { return std::to_string(streams.size()) + " streams opened, " + std::to_string(refused.load()) + " not"; },
      "256 quiet streams opened at once");
  // The streams given up were closed at once, not at their next keep-alive.
  EXPECT_LE(close_ended_streams(streams), kStreamsPerAddress);
  for (const int fd : streams) ::close(fd);
}

// 50 new streams a second for 8 s (or KORVANE_SOAK_SECONDS), past the 256 slots a stream that kept its slot for 15 s would
// fill in five: requests are answered throughout.
TEST_F(AdminFloodEndToEnd, NewQuietStreamsFiftyASecondLeaveRequestsAnswered) {
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<int> streams;
  std::thread opener([&] {
    auto next = Clock::now();
    while (!stop.load()) {
      const int fd = open_stream_from("127.0.0.1", admin_port, kConsoleStream);
      if (fd >= 0) {
        opened.fetch_add(1);
        streams.push_back(fd);
      }
      // The reader keeps only what is open, so the test's own descriptors stay few.
      if (streams.size() > 2 * kStreamsPerAddress) close_ended_streams(streams);
      next += 20ms;
      std::this_thread::sleep_until(next);  // the flood's pace, not a wait for the server
    }
  });
  const auto until = Clock::now() + soak_duration(8s);
  expect_requests_answered_until(
      admin_port, until, [&] { return std::to_string(opened.load()) + " streams opened"; },
      "50 new quiet streams a second");
  stop.store(true);
  opener.join();
  EXPECT_GT(opened.load(), 256);
  EXPECT_LE(streams_open_within(streams, kStreamsPerAddress, 5s), kStreamsPerAddress);
  for (const int fd : streams) ::close(fd);
}

// A stream of small events (the dashboard's metrics) whose reader stopped reading is closed once
// its bytes have waited unacknowledged past the write deadline, although the kernel still takes
// every event into its send buffer.
TEST_F(AdminFloodEndToEnd, AStalledStreamOfSmallEventsIsClosed) {
  const int fd = open_stream_from("127.0.0.1", admin_port, "/api/v1/realtime/metrics", 4096);
  ASSERT_GE(fd, 0);
  const std::uint16_t stalled_port = local_port_of(fd);
  // From here on the test reads nothing. The reader's small window fills within seconds; the
  // write deadline is 30 s.
  EXPECT_TRUE(process_lets_go(server->pid(), stalled_port, Clock::now() + 150s))
      << "the stalled metrics stream was still held after 150 s";
  ::close(fd);
}

}  // namespace admin_flood_end_to_end
}  // namespace korvane::end_to_end
