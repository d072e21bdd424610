#include "clients/login_load_burst.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "clients/loopback_client.hpp"
#include "binary/server_process.hpp"

namespace korvane::login_load {

using namespace korvane::test_helpers;
using Clock = std::chrono::steady_clock;

std::string login_frame(std::size_t i) {
  char payload[96];
  const int length = std::snprintf(payload, sizeof payload, "load%05zu pw 6699 \"load-client 1.0\" 3", i);
  return le_frame(2, std::string_view(payload, static_cast<std::size_t>(length)));
}

bool acknowledged(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  const std::size_t length = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
  return bytes[2] == 3 && bytes[3] == 0 && bytes.size() >= 4 + length;
}

double kib_per(std::uint64_t before, std::uint64_t after, std::size_t clients) {
  if (clients == 0) return 0;
  return static_cast<double>(static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before)) /
         static_cast<double>(clients);
}

std::size_t connection_room() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t used = open_descriptor_count(::getpid()) + kSpareDescriptors;
  return limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur) - used : 0;
}

int connect_client(std::uint16_t port, unsigned source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  };
  if (source != 0) {
    const int one = 1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | source);
    if (::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      return fail();
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail();
  return fd;
}

std::uint64_t descriptor_limit_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  constexpr std::string_view kField = "Max open files";
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with(kField)) continue;
    std::istringstream fields(line.substr(kField.size()));
    std::uint64_t soft = 0;
    fields >> soft;
    return soft;
  }
  return 0;
}

std::string shortfall(const Figures& figures, std::size_t asked, pid_t server) {
  if (figures.done >= asked) return {};
  std::string text = "short by " + std::to_string(asked - figures.done) + ":";
  if (figures.connected < asked) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    text += " the bench opened only " + std::to_string(figures.connected) + " connections (" +
            std::strerror(figures.connect_error) + "; its descriptor limit " + std::to_string(limit.rlim_cur) +
            ", " + std::to_string(kSpareDescriptors) + " of them kept free);";
  }
  if (figures.closed > 0) text += " the server closed " + std::to_string(figures.closed) + " unanswered;";
  const std::size_t unanswered = figures.connected - figures.done - figures.closed;
  if (unanswered > 0) {
    text += " " + std::to_string(unanswered) + " unanswered at the deadline, the server holding " +
            std::to_string(open_descriptor_count(server)) + " descriptors of its limit of " +
            std::to_string(descriptor_limit_of(server)) + ";";
  }
  text.pop_back();
  return text;
}

rlim_t raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < wanted) {
    rlim_t most = wanted;
    std::ifstream nr_open("/proc/sys/fs/nr_open");
    if (unsigned long long system = 0; nr_open >> system) most = std::min<rlim_t>(wanted, system);
    const rlimit raised{most, std::max(most, limit.rlim_max)};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

Figures measure_logins(bench_support::LoadBenchServer& server, std::size_t count, std::size_t first,
                       std::vector<int>* keep, bool spread, std::chrono::milliseconds settle) {
  Figures figures;
  const std::uint64_t before = resident_kib(server.pid);
  std::vector<int> clients;
  std::vector<std::string> received(count);
  const std::size_t room = connection_room();
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    if (i == room) {
      figures.connect_error = EMFILE;
      break;
    }
    const unsigned source = spread ? static_cast<unsigned>(2 + (first + i) / kClientsPerSource) : 0;
    const int fd = connect_client(server.port, source);
    if (fd < 0) {
      figures.connect_error = errno;
      break;
    }
    const std::string frame = login_frame(first + i);
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      figures.connect_error = errno;
      ::close(fd);
      break;
    }
    clients.push_back(fd);
  }
  figures.connected = clients.size();
  figures.connect_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<bool> accepted(clients.size(), false);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  std::vector<pollfd> waiting;
  while (figures.done < clients.size() && Clock::now() < deadline) {
    waiting.clear();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!accepted[i]) waiting.push_back(pollfd{clients[i], POLLIN, 0});
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (std::size_t i = 0, w = 0; i < clients.size(); ++i) {
      if (accepted[i]) continue;
      const pollfd& ready = waiting[w++];
      if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(clients[i], chunk, sizeof chunk);
      if (got <= 0) {
        accepted[i] = true;  // refused or closed: counted out
        ++figures.closed;
        continue;
      }
      received[i].append(chunk, static_cast<std::size_t>(got));
      if (acknowledged(received[i])) {
        accepted[i] = true;
        ++figures.done;
      }
    }
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.stopped = shortfall(figures, count, server.pid);
  std::this_thread::sleep_for(settle);
  figures.resident_kib = resident_kib(server.pid);
  figures.anonymous_kib = status_kib(server.pid, "RssAnon:");
  figures.kib_per_client = kib_per(before, figures.resident_kib, figures.done);
  if (keep != nullptr) {
    keep->insert(keep->end(), clients.begin(), clients.end());
  } else {
    for (const int fd : clients) ::close(fd);
  }
  return figures;
}

double percentile(std::vector<double> micros, double p) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1) + 0.5);
  return micros[std::min(at, micros.size() - 1)];
}

}  // namespace korvane::login_load
