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
// from several loopback source addresses, since one address has only about 28,000 ports. The
// pass is in login_capacity.cpp, the login bursts both passes use in login_load_burst.cpp.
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

#include "clients/login_load_burst.hpp"
#include "clients/login_capacity.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_client.hpp"
#include "binary/server_process.hpp"

namespace {

using namespace korvane::test_helpers;
using namespace korvane::login_load;
using Clock = std::chrono::steady_clock;

using BenchServer = korvane::bench_support::LoadBenchServer;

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
