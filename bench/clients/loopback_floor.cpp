#include "clients/loopback_floor.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "load_bench_clients.hpp"

namespace korvane::bench_support {
namespace {

// Writes all of `bytes`; a client that reads behind makes it wait its turn, as it would the server.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LoopbackFloor::LoopbackFloor(Answer answer, std::uint16_t reply_type, std::size_t pairs)
    : answer_(answer), reply_type_(reply_type), pairs_(pairs) {
  auto [listener, port] = open_loopback_listener(1024);
  listener_ = listener;
  port_ = port;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (listener_ < 0 || wake_ < 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

LoopbackFloor::~LoopbackFloor() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
}

double LoopbackFloor::cpu_micros() const {
  clockid_t clock{};
  timespec spent{};
  if (!thread_.joinable() || pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &spent) != 0) {
    return 0;
  }
  return static_cast<double>(spent.tv_sec) * 1e6 + static_cast<double>(spent.tv_nsec) / 1e3;
}

bool LoopbackFloor::await_accepted(std::size_t count) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accepted_.load(std::memory_order_acquire) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LoopbackFloor::run() {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) return;
  // The listener and the wake-up carry their own descriptors; a connection its index, past them.
  constexpr std::uint64_t kListener = UINT64_MAX;
  constexpr std::uint64_t kWake = UINT64_MAX - 1;
  epoll_event event{EPOLLIN, {.u64 = kListener}};
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener_, &event);
  event.data.u64 = kWake;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, wake_, &event);
  struct Connection {
    int fd = -1;
    std::string held;
  };
  std::vector<Connection> connections;
  const char reply[4] = {0, 0, static_cast<char>(reply_type_ & 0xFF), static_cast<char>(reply_type_ >> 8)};
  char chunk[65536];
  epoll_event ready[256];
  bool running = true;
  while (running) {
    const int count = ::epoll_wait(poller, ready, 256, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = ready[i].data.u64;
      if (key == kWake) {
        running = false;
        continue;
      }
      if (key == kListener) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        epoll_event added{EPOLLIN, {.u64 = connections.size()}};
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &added);
        connections.push_back(Connection{fd, {}});
        accepted_.store(connections.size(), std::memory_order_release);
        continue;
      }
      Connection& from = connections[key];
      const ssize_t n = ::read(from.fd, chunk, sizeof chunk);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) ::epoll_ctl(poller, EPOLL_CTL_DEL, from.fd, nullptr);
        continue;
      }
      from.held.append(chunk, static_cast<std::size_t>(n));
      std::size_t at = 0;
      while (from.held.size() - at >= 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(from.held.data() + at);
        const std::size_t whole = 4 + (bytes[0] | (bytes[1] << 8));
        if (from.held.size() - at < whole) break;
        if (answer_ == Answer::Reply) {
          send_all(from.fd, std::string_view(reply, sizeof reply));
        } else if (key + pairs_ < connections.size()) {
          send_all(connections[key + pairs_].fd, std::string_view(from.held).substr(at, whole));
        }
        at += whole;
      }
      from.held.erase(0, at);
    }
  }
  for (const Connection& connection : connections) ::close(connection.fd);
  ::close(poller);
}

}  // namespace korvane::bench_support
