// Login load test of the real binary: 1,000 unregistered clients log in over loopback, and the
// server's login rate and resident memory per logged-in session are measured. The reference,
// measured in the same run on a second server of the same build, is the same number of idle
// connections (no first frame): their accept rate and memory per connection. A second burst of
// as many logins to the same server, beside the first burst's sessions, gives what one more
// session costs once the first burst's one-time costs are paid. Then a sequential
// pass: one unregistered login after another (connect, login, acknowledgement, close), p50 and
// p99, against the round trip of an echo frame (type 4) on one logged-in session of the same
// server. Last, the same 1,000 logins at once to a server whose message of the day uses the
// statistics variables $users$ and $files$, as a ratio to a server whose message of the day uses
// none. Not a Google Benchmark: the figures come from the server processes, so it prints them
// itself.
//
// The capacity pass instead fills one server with idle logged-in sessions, burst after burst,
// each burst acknowledged before the next, timing each burst and reading the server's resident
// and anonymous memory after it: the memory per session at that count and what it puts 100,000
// sessions at. One server takes at most 65,535 sessions (its settings' limit); the clients come
// from several loopback source addresses, since one address has only about 28,000 ports.
//
//   korvane_login_load_bench [clients] [sequential logins, 200 by default]
//   korvane_login_load_bench capacity [sessions, 65,000 by default] [burst, 1,000 by default]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "load_bench_server.hpp"
#include "clients/loopback_client.hpp"
#include "binary/server_process.hpp"

namespace {

using namespace korvane::test_helpers;
using Clock = std::chrono::steady_clock;

using BenchServer = korvane::bench_support::LoadBenchServer;

std::string login_frame(std::size_t i) {
  char payload[96];
  const int length = std::snprintf(payload, sizeof payload, "load%05zu pw 6699 \"load-client 1.0\" 3", i);
  return le_frame(2, std::string_view(payload, static_cast<std::size_t>(length)));
}

// Whether the bytes read so far begin with a complete type-3 frame (the login acknowledgement).
bool acknowledged(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  const std::size_t length = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
  return bytes[2] == 3 && bytes[3] == 0 && bytes.size() >= 4 + length;
}

struct Figures {
  std::size_t done = 0;
  double seconds = 0;
  double connect_seconds = 0;  // of `seconds`, the bench's connects and sends
  double kib_per_client = 0;
  // The server's resident and anonymous memory (KiB) once the burst settled.
  std::uint64_t resident_kib = 0;
  std::uint64_t anonymous_kib = 0;
  // What became of the connections that were not acknowledged: the bench opened `connected`
  // (the first one it could not open failed with `connect_error`) and the server closed `closed`
  // of them unanswered; `stopped` says so when the burst fell short.
  std::size_t connected = 0;
  int connect_error = 0;
  std::size_t closed = 0;
  std::string stopped;
};

// The change of a resident reading per client; signed, since the second of two readings can be
// the lower one.
double kib_per(std::uint64_t before, std::uint64_t after, std::size_t clients) {
  if (clients == 0) return 0;
  return static_cast<double>(static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before)) /
         static_cast<double>(clients);
}

// The clients of one loopback source address at most. Each has about 28,000 ephemeral ports to a
// destination, but the connect tries the even ones first, so once they are taken every connect
// walks all of them before it finds an odd one free.
constexpr std::size_t kClientsPerSource = 10'000;

// The descriptors the bench keeps free below its limit: at the limit it could not even open the
// server's /proc files to read its memory.
constexpr std::size_t kSpareDescriptors = 16;

// How many more connections the bench may open before it reaches its spare descriptors.
std::size_t connection_room() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t used = open_descriptor_count(::getpid()) + kSpareDescriptors;
  return limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur) - used : 0;
}

// A connection to the server's port on 127.0.0.1 from 127.0.0.<source>, or from whatever address
// the system picks when `source` is 0. IP_BIND_ADDRESS_NO_PORT leaves the port to the connect,
// which picks it per destination, so a bound source address is not held to the ports free on
// every destination. -1 with errno set when it could not be made.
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

// The soft descriptor limit of a process, from /proc/<pid>/limits; 0 when it cannot be read.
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

// Why a burst of `asked` logins fell short, read when its wait ended; empty when every one was
// acknowledged.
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

// Raises the descriptor limit, which the servers started later inherit, towards `wanted`: the
// soft limit up to the hard one, and the hard one as well where the process may (root, up to
// /proc/sys/fs/nr_open). Returns the soft limit in force.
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

// The reference: idle connections, counted accepted by the server's descriptors.
Figures measure_idle_connections(BenchServer& server, std::size_t count) {
  Figures figures;
  const std::uint64_t before = resident_kib(server.pid);
  const std::size_t fds_before = open_descriptor_count(server.pid);
  std::vector<int> clients;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connect_loopback(server.port);
    if (fd < 0) break;
    clients.push_back(fd);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && open_descriptor_count(server.pid) - fds_before < clients.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.done = open_descriptor_count(server.pid) - fds_before;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t after = resident_kib(server.pid);
  figures.kib_per_client = kib_per(before, after, figures.done);
  for (const int fd : clients) ::close(fd);
  return figures;
}

// The logins: every client connects and sends its login at once, then the acknowledgements are
// collected; the sessions stay logged in while the memory is read, `settle` after the last
// acknowledgement. The names start at `first`; with `keep` the sessions stay logged in
// afterwards, their sockets handed over there. With `spread`, client `first + i` comes from
// 127.0.0.2 and up, kClientsPerSource to an address.
Figures measure_logins(BenchServer& server, std::size_t count, std::size_t first = 0, std::vector<int>* keep = nullptr,
                       bool spread = false, std::chrono::milliseconds settle = std::chrono::seconds(1)) {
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

struct Sequential {
  std::vector<double> login_micros;
  std::vector<double> echo_micros;
  std::size_t failures = 0;
  // The server's live threads over the logins: voluntary context switches and processor time per
  // login, in all and on the operation log's threads.
  korvane::bench_support::ThreadFigures per_login;
};

// One login after another, each on a new connection closed once acknowledged; then as many echo
// round trips on one logged-in session.
Sequential measure_sequential(BenchServer& server, std::size_t count) {
  Sequential figures;
  const auto threads_before = korvane::bench_support::server_thread_figures(server.pid);
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    LoopbackFrameConnection connection(server.port);
    char payload[96];
    const int length = std::snprintf(payload, sizeof payload, "step%05zu pw 6699 \"load-client 1.0\" 3", i);
    const bool sent =
        connection.connected() && connection.send(2, std::string_view(payload, static_cast<std::size_t>(length)));
    const auto ack = sent ? connection.next_matching([](const LoopbackFrame& f) { return f.type == 3; },
                                                     std::chrono::seconds(30))
                          : std::nullopt;
    if (!ack) {
      ++figures.failures;
      continue;
    }
    figures.login_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // The last connection's end runs after its acknowledgement: let it finish before reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto threads_after = korvane::bench_support::server_thread_figures(server.pid);
  const double logins = count > 0 ? static_cast<double>(count) : 1.0;
  figures.per_login.cpu_micros = (threads_after.cpu_micros - threads_before.cpu_micros) / logins;
  figures.per_login.switches = (threads_after.switches - threads_before.switches) / logins;
  figures.per_login.log_cpu_micros = (threads_after.log_cpu_micros - threads_before.log_cpu_micros) / logins;
  figures.per_login.log_switches = (threads_after.log_switches - threads_before.log_switches) / logins;
  LoopbackFrameConnection session(server.port);
  if (!session.connected() || !session.send(2, "steady pw 6699 \"load-client 1.0\" 3") ||
      !session.next_matching([](const LoopbackFrame& f) { return f.type == 3; }, std::chrono::seconds(30))) {
    ++figures.failures;
    return figures;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!session.send(4, "ping") ||
        !session.next_matching([](const LoopbackFrame& f) { return f.type == 4; }, std::chrono::seconds(30))) {
      ++figures.failures;
      continue;
    }
    figures.echo_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return figures;
}

// One burst of the capacity pass: the sessions logged in after it, its time from the first
// connect to the last acknowledgement, and the server's memory (KiB) after it.
struct CapacityBurst {
  std::size_t sessions = 0;
  double seconds = 0;
  double connect_seconds = 0;
  std::uint64_t resident_kib = 0;
  std::uint64_t anonymous_kib = 0;
};

struct Capacity {
  std::uint64_t resident_before = 0;
  std::uint64_t anonymous_before = 0;
  std::uint64_t resident_after = 0;
  std::uint64_t anonymous_after = 0;
  double idle_cpu_micros = 0;  // the server's processor time over the last pause
  std::size_t sessions = 0;
  std::vector<CapacityBurst> bursts;
  std::string held_to;  // the descriptor limit that left no room for the sessions asked
  std::string stopped;  // why a burst fell short
};

// The descriptors the capacity pass leaves the server beyond its sessions' sockets: it opens a
// few more as it runs (database readers, the log files, the reactors of its contexts).
constexpr std::size_t kServerSpareDescriptors = 128;

// Logs in `sessions` clients in bursts of `burst`, each acknowledged before the next, and keeps
// them logged in (their sockets in `held`) until the last reading. Where the server's descriptor
// limit leaves room for fewer, the pass stops there and says so. The readings after each burst
// come a short pause after its last acknowledgement, the last one a second after.
Capacity measure_capacity(BenchServer& server, std::size_t sessions, std::size_t burst, std::vector<int>& held) {
  Capacity capacity;
  capacity.resident_before = resident_kib(server.pid);
  capacity.anonymous_before = status_kib(server.pid, "RssAnon:");
  while (capacity.sessions < sessions) {
    const std::size_t limit = descriptor_limit_of(server.pid);
    const std::size_t used = open_descriptor_count(server.pid) + kServerSpareDescriptors;
    const std::size_t server_room = limit > used ? limit - used : 0;
    const std::size_t bench_room = connection_room();
    if (server_room == 0 || bench_room == 0) {
      rlimit own{};
      ::getrlimit(RLIMIT_NOFILE, &own);
      capacity.held_to = server_room == 0 ? "the server's descriptor limit of " + std::to_string(limit) + " (" +
                                                std::to_string(kServerSpareDescriptors) + " kept free)"
                                          : "the bench's descriptor limit of " + std::to_string(own.rlim_cur) + " (" +
                                                std::to_string(kSpareDescriptors) + " kept free)";
      break;
    }
    const std::size_t asked = std::min({burst, sessions - capacity.sessions, server_room, bench_room});
    const Figures figures = measure_logins(server, asked, capacity.sessions, &held, true, std::chrono::milliseconds(100));
    capacity.sessions += figures.done;
    capacity.bursts.push_back(
        CapacityBurst{capacity.sessions, figures.seconds, figures.connect_seconds, figures.resident_kib, figures.anonymous_kib});
    if (figures.done < asked) {
      capacity.stopped = figures.stopped;
      break;
    }
  }
  const double cpu_before = korvane::bench_support::process_cpu_micros(server.pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  capacity.idle_cpu_micros =
      korvane::bench_support::process_cpu_micros(server.pid) - cpu_before;
  capacity.resident_after = resident_kib(server.pid);
  capacity.anonymous_after = status_kib(server.pid, "RssAnon:");
  return capacity;
}

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

int run_capacity(std::size_t sessions, std::size_t burst) {
  // The bench holds a descriptor per session, and so does the server.
  const rlim_t wanted = sessions + 1'024;
  const rlim_t limit = raise_descriptor_limit(wanted);
  if (limit < wanted) {
    std::printf("capacity: descriptor limit %llu, below the %llu wanted; the hard limit could not be raised\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(wanted));
  }
  BenchServer server;
  if (!server.start("login-load-capacity")) return 1;
  std::vector<int> held;
  held.reserve(sessions);
  const Capacity capacity = measure_capacity(server, sessions, burst, held);
  for (const int fd : held) ::close(fd);
  server.stop();

  std::size_t before = 0;
  for (const CapacityBurst& step : capacity.bursts) {
    const std::size_t logins = step.sessions - before;
    std::printf("capacity: %zu sessions: the last %zu in %.3f s (%.0f logins/s; the bench's connects %.3f s); "
                "resident %.1f MiB, anonymous %.1f MiB\n",
                step.sessions, logins, step.seconds, step.seconds > 0 ? static_cast<double>(logins) / step.seconds : 0.0,
                step.connect_seconds, mib(step.resident_kib), mib(step.anonymous_kib));
    before = step.sessions;
  }
  if (!capacity.held_to.empty()) {
    std::printf("capacity: held to %zu of the %zu sessions asked by %s\n", capacity.sessions, sessions,
                capacity.held_to.c_str());
  }
  if (!capacity.stopped.empty()) std::printf("capacity: stopped at %zu sessions, %s\n", capacity.sessions, capacity.stopped.c_str());
  if (capacity.bursts.empty() || capacity.sessions == 0) return 1;

  std::printf("capacity: %zu sessions logged in, in bursts of %zu: resident %.1f MiB (anonymous %.1f MiB) against %.1f "
              "MiB (%.1f MiB) before the first login: %.2f KiB per session, %.2f KiB of it anonymous\n",
              capacity.sessions, burst, mib(capacity.resident_after), mib(capacity.anonymous_after),
              mib(capacity.resident_before), mib(capacity.anonymous_before),
              kib_per(capacity.resident_before, capacity.resident_after, capacity.sessions),
              kib_per(capacity.anonymous_before, capacity.anonymous_after, capacity.sessions));
  // The memory per session from the start at the round counts the pass passed, and at its end.
  std::string at_counts;
  for (const CapacityBurst& step : capacity.bursts) {
    if (step.sessions != 1'000 && step.sessions != 10'000 && &step != &capacity.bursts.back()) continue;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s%zu: %.2f KiB (anonymous %.2f)", at_counts.empty() ? "" : "; ", step.sessions,
                  kib_per(capacity.resident_before, step.resident_kib, step.sessions),
                  kib_per(capacity.anonymous_before, step.anonymous_kib, step.sessions));
    at_counts += figure;
  }
  std::printf("capacity: per session from the start, by sessions logged in: %s\n", at_counts.c_str());
  std::printf("capacity: the server's processor time while the sessions sit idle: %.0f ms over 0.9 s (in steps of 10 ms)\n",
              capacity.idle_cpu_micros / 1000.0);
  // What one more session costs at this count: the readings after the bursts, by quarter of the
  // bursts from the first one's end (which holds the one-time costs) to the last one's.
  const std::size_t last = capacity.bursts.size() - 1;
  std::string resident_steps;
  std::string anonymous_steps;
  for (std::size_t quarter = 0; quarter < 4 && last >= 4; ++quarter) {
    const CapacityBurst& from = capacity.bursts[quarter * last / 4];
    const CapacityBurst& to = capacity.bursts[(quarter + 1) * last / 4];
    char figure[64];
    std::snprintf(figure, sizeof figure, "%s%.2f", quarter == 0 ? "" : ", ",
                  kib_per(from.resident_kib, to.resident_kib, to.sessions - from.sessions));
    resident_steps += figure;
    std::snprintf(figure, sizeof figure, "%s%.2f", quarter == 0 ? "" : ", ",
                  kib_per(from.anonymous_kib, to.anonymous_kib, to.sessions - from.sessions));
    anonymous_steps += figure;
  }
  if (!resident_steps.empty()) {
    std::printf("capacity: KiB per session added, by quarter of the count after the first burst: %s (anonymous %s)\n",
                resident_steps.c_str(), anonymous_steps.c_str());
  }
  // 100,000 sessions: the reading at this count, and what the second half of the bursts cost per
  // session for the rest.
  const CapacityBurst& half = capacity.bursts[last / 2];
  const CapacityBurst& end = capacity.bursts[last];
  if (end.sessions > half.sessions) {
    constexpr std::size_t kTarget = 100'000;
    const double more = static_cast<double>(kTarget) - static_cast<double>(capacity.sessions);
    const double resident = static_cast<double>(capacity.resident_after) +
                            more * kib_per(half.resident_kib, end.resident_kib, end.sessions - half.sessions);
    const double anonymous = static_cast<double>(capacity.anonymous_after) +
                             more * kib_per(half.anonymous_kib, end.anonymous_kib, end.sessions - half.sessions);
    std::printf("capacity: 100,000 sessions at the second half's cost per session: %.0f MiB resident (%.0f MiB "
                "anonymous), %.2f times 1 GiB; %.2f KiB per session in all\n",
                resident / 1024.0, anonymous / 1024.0, resident / (1024.0 * 1024.0),
                (resident - static_cast<double>(capacity.resident_before)) / static_cast<double>(kTarget));
  }
  // The login rate as the count grows, and the server's part of a login: a burst's time after the
  // bench's connects, per login.
  std::vector<double> rates;
  std::vector<double> server_micros;
  before = 0;
  std::size_t slowest = 0;
  for (std::size_t i = 0; i < capacity.bursts.size(); ++i) {
    const CapacityBurst& step = capacity.bursts[i];
    const double logins = static_cast<double>(step.sessions - before);
    rates.push_back(step.seconds > 0 ? logins / step.seconds : 0.0);
    server_micros.push_back(logins > 0 ? (step.seconds - step.connect_seconds) * 1e6 / logins : 0.0);
    if (step.seconds > capacity.bursts[slowest].seconds) slowest = i;
    before = step.sessions;
  }
  const auto tenths = [](const std::vector<double>& values) {
    const auto tenth = static_cast<std::ptrdiff_t>(std::max<std::size_t>(values.size() / 10, 1));
    return std::pair{percentile(std::vector<double>(values.begin(), values.begin() + tenth), 0.5),
                     percentile(std::vector<double>(values.end() - tenth, values.end()), 0.5)};
  };
  const auto [first_rate, last_rate] = tenths(rates);
  const auto [first_server, last_server] = tenths(server_micros);
  std::printf("capacity: per burst, median of the first tenth of the bursts and of the last: %.0f and %.0f logins/s, "
              "%.1f and %.1f us per login after the bench's connects; slowest burst %.3f s, the one up to %zu "
              "sessions\n",
              first_rate, last_rate, first_server, last_server, capacity.bursts[slowest].seconds,
              capacity.bursts[slowest].sessions);
  return capacity.stopped.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "capacity") {
    const std::size_t asked_sessions = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const std::size_t asked_burst = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
    return run_capacity(asked_sessions > 0 ? asked_sessions : 65'000, asked_burst > 0 ? asked_burst : 1'000);
  }
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t count = asked > 0 ? asked : 1'000;  // other arguments are the benchmarks' own
  const std::size_t asked_sequential = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t sequential_count = asked_sequential > 0 ? asked_sequential : 200;
  // The second burst holds twice `count` connections in the bench and in the server beside its
  // own descriptors.
  const rlim_t wanted = 2 * count + 1'024;
  if (const rlim_t limit = raise_descriptor_limit(wanted); limit < wanted) {
    std::printf("descriptor limit %llu, below the %llu wanted; the hard limit could not be raised\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(wanted));
  }

  BenchServer reference;
  if (!reference.start("login-load-idle")) return 1;
  const Figures idle = measure_idle_connections(reference, count);
  reference.stop();

  // A second burst on the same server, the first one's sessions still logged in: what one more
  // session costs once what the first burst paid once (code paged in, pool threads, database
  // connections) is paid.
  BenchServer server;
  if (!server.start("login-load-login")) return 1;
  std::vector<int> held;
  const Figures logins = measure_logins(server, count, 0, &held);
  const Figures more = measure_logins(server, count, count);
  for (const int fd : held) ::close(fd);
  server.stop();

  BenchServer quiet;
  if (!quiet.start("login-load-sequential")) return 1;
  const Sequential sequential = measure_sequential(quiet, sequential_count);
  quiet.stop();

  // The message of the day with and without statistics, each pair of servers in turn twice.
  double plain_seconds = 0;
  double statistics_seconds = 0;
  std::size_t plain_done = 0;
  std::size_t statistics_done = 0;
  for (int round = 0; round < 2; ++round) {
    for (const bool statistics : {false, true}) {
      BenchServer motd_server;
      const std::string motd = statistics ? "Welcome $user$: $users$ users share $files$ files" : "Welcome $user$";
      const auto with_motd = [&motd](korvane::open_nap_settings::OpenNapSettings& settings) { settings.motd = motd; };
      if (!motd_server.start(statistics ? "login-load-motd-stats" : "login-load-motd-plain", with_motd)) return 1;
      const Figures figures = measure_logins(motd_server, count);
      motd_server.stop();
      (statistics ? statistics_seconds : plain_seconds) += figures.seconds;
      (statistics ? statistics_done : plain_done) += figures.done;
    }
  }

  const double login_rate = logins.seconds > 0 ? static_cast<double>(logins.done) / logins.seconds : 0;
  const double accept_rate = idle.seconds > 0 ? static_cast<double>(idle.done) / idle.seconds : 0;
  std::printf("logins: %zu of %zu accepted in %.3f s: %.0f logins/s\n", logins.done, count, logins.seconds, login_rate);
  if (!logins.stopped.empty()) std::printf("logins: %s\n", logins.stopped.c_str());
  std::printf("reference: %zu idle connections accepted in %.3f s: %.0f connections/s; login rate %.2f times that\n",
              idle.done, idle.seconds, accept_rate, accept_rate > 0 ? login_rate / accept_rate : 0.0);
  std::printf("memory: %.2f KiB per logged-in session, %.2f KiB per idle connection: %.2f times that\n",
              logins.kib_per_client, idle.kib_per_client,
              idle.kib_per_client > 0 ? logins.kib_per_client / idle.kib_per_client : 0.0);
  std::printf("memory, a second burst beside the first's sessions: %.2f KiB per logged-in session (%zu of %zu "
              "accepted)\n",
              more.kib_per_client, more.done, count);
  if (!more.stopped.empty()) std::printf("memory, a second burst: %s\n", more.stopped.c_str());
  const double echo_p50 = percentile(sequential.echo_micros, 0.5);
  const double login_p50 = percentile(sequential.login_micros, 0.5);
  std::printf("sequential: %zu logins one after another: p50 %.0f us, p99 %.0f us; echo round trip p50 %.0f us, "
              "p99 %.0f us; login p50 %.2f times the echo p50; %zu failed\n",
              sequential.login_micros.size(), login_p50, percentile(sequential.login_micros, 0.99), echo_p50,
              percentile(sequential.echo_micros, 0.99), echo_p50 > 0 ? login_p50 / echo_p50 : 0.0,
              sequential.failures);
  std::printf("sequential, the server's threads per login: %.1f voluntary context switches (%.1f on the operation "
              "log's threads), %.0f us of processor time (%.1f us on the operation log's threads)\n",
              sequential.per_login.switches, sequential.per_login.log_switches, sequential.per_login.cpu_micros,
              sequential.per_login.log_cpu_micros);
  const double plain_rate = plain_seconds > 0 ? static_cast<double>(plain_done) / plain_seconds : 0;
  const double statistics_rate = statistics_seconds > 0 ? static_cast<double>(statistics_done) / statistics_seconds : 0;
  std::printf("message of the day: %.0f logins/s with $users$ and $files$, %.0f logins/s without statistics "
              "variables: %.2f times that\n",
              statistics_rate, plain_rate, plain_rate > 0 ? statistics_rate / plain_rate : 0.0);
  return logins.done == count && more.done == count && sequential.failures == 0 && plain_done + statistics_done == 4 * count ? 0 : 1;
}
