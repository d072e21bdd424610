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
//   korvane_login_load_bench [clients] [sequential logins, 200 by default]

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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_server.hpp"
#include "loopback_client.hpp"
#include "server_process.hpp"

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
  double kib_per_client = 0;
};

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
  figures.kib_per_client = figures.done == 0 ? 0 : static_cast<double>(after - before) / static_cast<double>(figures.done);
  for (const int fd : clients) ::close(fd);
  return figures;
}

// The logins: every client connects and sends its login at once, then the acknowledgements are
// collected; the sessions stay logged in while the memory is read. The names start at `first`;
// with `keep` the sessions stay logged in afterwards, their sockets handed over there.
Figures measure_logins(BenchServer& server, std::size_t count, std::size_t first = 0, std::vector<int>* keep = nullptr) {
  Figures figures;
  const std::uint64_t before = resident_kib(server.pid);
  std::vector<int> clients;
  std::vector<std::string> received(count);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connect_loopback(server.port);
    if (fd < 0) break;
    const std::string frame = login_frame(first + i);
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      ::close(fd);
      break;
    }
    clients.push_back(fd);
  }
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
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t after = resident_kib(server.pid);
  figures.kib_per_client = figures.done == 0 ? 0 : static_cast<double>(after - before) / static_cast<double>(figures.done);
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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t count = asked > 0 ? asked : 1'000;  // other arguments are the benchmarks' own
  const std::size_t asked_sequential = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t sequential_count = asked_sequential > 0 ? asked_sequential : 200;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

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
  std::printf("reference: %zu idle connections accepted in %.3f s: %.0f connections/s; login rate %.2f times that\n",
              idle.done, idle.seconds, accept_rate, accept_rate > 0 ? login_rate / accept_rate : 0.0);
  std::printf("memory: %.2f KiB per logged-in session, %.2f KiB per idle connection: %.2f times that\n",
              logins.kib_per_client, idle.kib_per_client,
              idle.kib_per_client > 0 ? logins.kib_per_client / idle.kib_per_client : 0.0);
  std::printf("memory, a second burst beside the first's sessions: %.2f KiB per logged-in session (%zu of %zu "
              "accepted)\n",
              more.kib_per_client, more.done, count);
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
