// What one operation costs the real binary, this build's and a baseline build's side by side in
// one run: the server's processor time (user and system, all its threads, from /proc) per
// unregistered login (1,000 at once, then bursts of 1,000 up to 10,000 sessions), per search that
// matches nothing (100 clients, one search in flight each), per private message (100 pairs, one
// message in flight each) and per member a channel text reaches (1,000 members); the wall time
// of one client at a time (a login on a new connection, a private message there and back) with
// a loopback TCP echo of the same frame bytes timed in turn with it; and the memory and threads
// of the idle process and per idle logged-in session at 1,000 and 10,000 (resident, and of it
// the anonymous memory: what is not the binary's and libraries' pages), with the whole process's
// resident memory at both counts (the code the logins run is mapped again after an idle process
// let go of its start-up's pages, and counts in the per-session figure); and the bytes of the
// operation log file per login with its logout and per search. Each figure of this
// build is given as a ratio to the baseline's. Beside each processor time stand the rate of the
// same operations and a p99 (of the 100-client rounds, or of the one-at-a-time round trips), and
// for logins the server's voluntary context switches per login (the hand-offs between its
// threads), so that a cut in processor time is seen not to cost throughput or latency. The
// searches' and the pairs' rounds run once more against a loopback floor (one thread answering
// each frame as it is read, loopback_floor.hpp), whose processor time per answer is what the
// kernel takes of each whatever a server does: the server's figure is also given as a multiple
// of it. The tail part drives the same searches and pairs with one request in flight a client,
// each answer timed (cost_tail.hpp): the p50, p99 and p99.9 of a search's and of a message's
// time, its rate and the server's processor time per operation, each beside the loopback floor's
// driven alike in the same round. Not a Google Benchmark: it prints its own table.
//
//   KORVANE_LOAD_BENCH_BASELINE=<other korvane-server> korvane_cost_bench [rounds, 1 by default]
//       [sessions | traffic | tail: only the idle process and the sessions, only the operations,
//        or only their tail; all three by default]
//
// KORVANE_LOAD_BENCH_SERVER, as in the other load benchmarks, names the build measured as this
// one.
// Without a baseline only this build is measured. The builds take turns, the order swapped every
// round; a figure of several rounds is their median.

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/cost_tail.hpp"
#include "clients/frame_peers.hpp"
#include "clients/loopback_floor.hpp"
#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

namespace {

using korvane::bench_support::all_of;
using korvane::bench_support::await_each;
using korvane::bench_support::kNothingQuery;
using korvane::bench_support::log_in_burst;
using korvane::bench_support::log_in_searchers;
using korvane::bench_support::login_payload;
using korvane::bench_support::measure_tail;
using korvane::bench_support::close_all;
using korvane::bench_support::LoadBenchServer;
using korvane::bench_support::LoopbackFloor;
using korvane::bench_support::Peer;
using korvane::bench_support::send_frame;
using korvane::bench_support::micros_since;
using korvane::bench_support::percentile;
using korvane::bench_support::process_cpu_micros;
using korvane::bench_support::server_thread_figures;
using korvane::test_helpers::connect_loopback;
using korvane::test_helpers::resident_kib;
using korvane::test_helpers::status_kib;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kLogin = 2;
constexpr std::uint16_t kLoginAck = 3;
constexpr std::uint16_t kSearch = 200;
constexpr std::uint16_t kSearchEnd = 202;
constexpr std::uint16_t kPrivate = 205;
constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kChannelText = 403;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kSetChannelLimit = 826;


std::uint64_t thread_count(pid_t pid) { return status_kib(pid, "Threads:"); }

// What one round measures of one build.
using Figures = korvane::bench_support::CostFigures;

void settle() { std::this_thread::sleep_for(1s); }

// The bytes the server's operation log file holds now; its writer writes each line as it comes.
double operation_log_bytes(const LoadBenchServer& server) {
  std::error_code error;
  const auto size = std::filesystem::file_size(server.root / "logs" / "operations.jsonl", error);
  return error ? 0.0 : static_cast<double>(size);
}

// Stops the server after a step that did not complete, and says which.
bool fail(LoadBenchServer& server, const char* step) {
  std::fprintf(stderr, "%s did not complete\n", step);
  server.stop();
  return false;
}

// The channel's first member, "m0", is an Elite account (password "pw"): a User may not open a
// channel.
bool start(LoadBenchServer& server, const std::string& binary, const std::string& name) {
  server.binary = binary;
  return server.start(
      name,
      [](korvane::open_nap_settings::OpenNapSettings& settings) {
        settings.combined_query_rate_limit = std::nullopt;
        settings.force_enter.share_settle_secs = 0;
      },
      [](const korvane::db::MainDatabase& database) {
        return korvane::bench_support::store_bench_account(database, "m0", "pw", 4);
      });
}

// The idle process, 1,000 logins at once, then bursts of 1,000 up to 10,000 sessions.
bool measure_sessions(const std::string& binary, Figures& figures) {
  LoadBenchServer server;
  if (!start(server, binary, "cost-sessions")) return false;
  settle();
  const double rest_log_bytes = operation_log_bytes(server);
  const double rest_kib = static_cast<double>(resident_kib(server.pid));
  const double rest_anonymous_kib = static_cast<double>(status_kib(server.pid, "RssAnon:"));
  figures["idle process, resident MiB"] = rest_kib / 1024.0;
  figures["idle process, anonymous resident MiB"] = rest_anonymous_kib / 1024.0;
  figures["idle process, threads"] = static_cast<double>(thread_count(server.pid));
  constexpr std::size_t kBurst = 1'000;
  constexpr std::size_t kSessions = 10'000;
  std::vector<Peer> peers(kSessions);
  bool ok = true;
  const double cpu_start = process_cpu_micros(server.pid);
  for (std::size_t from = 0; ok && from < kSessions; from += kBurst) {
    const double cpu_before = process_cpu_micros(server.pid);
    const double switches_before = server_thread_figures(server.pid).switches;
    const auto burst_started = Clock::now();
    ok = log_in_burst(peers, from, from + kBurst, server.port, "s");
    const double burst_micros = micros_since(burst_started);
    const double switches_after = server_thread_figures(server.pid).switches;
    if (!ok) std::fprintf(stderr, "the burst from %zu did not complete\n", from);
    settle();
    if (from == 0) {
      figures["login, 1,000 at once, server us per login"] = (process_cpu_micros(server.pid) - cpu_before) / kBurst;
      figures["login, 1,000 at once, logins a second"] = kBurst * 1e6 / burst_micros;
      figures["login, 1,000 at once, voluntary switches per login"] = (switches_after - switches_before) / kBurst;
      figures["idle session at 1,000, resident KiB each"] =
          (static_cast<double>(resident_kib(server.pid)) - rest_kib) / kBurst;
      figures["idle session at 1,000, anonymous KiB each"] =
          (static_cast<double>(status_kib(server.pid, "RssAnon:")) - rest_anonymous_kib) / kBurst;
      figures["threads at 1,000 sessions"] = static_cast<double>(thread_count(server.pid));
      figures["process at 1,000 sessions, resident MiB"] = static_cast<double>(resident_kib(server.pid)) / 1024.0;
    }
  }
  if (ok) {
    figures["login, bursts to 10,000, server us per login"] = (process_cpu_micros(server.pid) - cpu_start) / kSessions;
    figures["idle session at 10,000, resident KiB each"] =
        (static_cast<double>(resident_kib(server.pid)) - rest_kib) / kSessions;
    figures["idle session at 10,000, anonymous KiB each"] =
        (static_cast<double>(status_kib(server.pid, "RssAnon:")) - rest_anonymous_kib) / kSessions;
    figures["threads at 10,000 sessions"] = static_cast<double>(thread_count(server.pid));
    figures["process at 10,000 sessions, resident MiB"] = static_cast<double>(resident_kib(server.pid)) / 1024.0;
  }
  const double logged_in_log_bytes = operation_log_bytes(server);
  close_all(peers);
  if (ok) {
    settle();
    // Each session's login line and, once it closed, its logout line.
    figures["operation log, bytes per login and its logout"] =
        (operation_log_bytes(server) - rest_log_bytes) / kSessions;
    figures["operation log, bytes per login line"] = (logged_in_log_bytes - rest_log_bytes) / kSessions;
  }
  server.stop();
  return ok;
}

// A loopback TCP echo of whatever it reads, on a thread of its own: the reference round trip.
struct Echo {
  int listener = -1;
  std::uint16_t port = 0;
  std::thread thread;
  Peer client;  // the bench's end, connected once the echo listens
  Echo() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    thread = std::thread([this] {
      const int fd = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      ::close(fd);
    });
    client.fd = connect_loopback(port);
  }
  ~Echo() {
    if (client.fd >= 0) ::close(client.fd);
    thread.join();
    ::close(listener);
  }
};

// The searches' and the pairs' rounds against the loopback floor: its processor time per answer
// (a round first, so that the count starts on a warm path).
double floor_micros_per_answer(LoopbackFloor::Answer answer, std::uint16_t request, std::uint16_t reply,
                               std::size_t clients, std::size_t rounds, const std::string& payload) {
  const std::size_t pairs = answer == LoopbackFloor::Answer::Forward ? clients : 0;
  LoopbackFloor floor(answer, reply, pairs);
  if (floor.port() == 0) return 0;
  std::vector<Peer> askers(clients);
  std::vector<Peer> answered(pairs);
  for (Peer& peer : askers) peer.fd = connect_loopback(floor.port());
  for (Peer& peer : answered) peer.fd = connect_loopback(floor.port());
  if (!floor.await_accepted(askers.size() + answered.size())) return 0;
  std::vector<Peer>& readers = pairs == 0 ? askers : answered;
  double before = 0;
  for (std::size_t round = 0; round <= rounds; ++round) {
    if (round == 1) before = floor.cpu_micros();
    for (const Peer& peer : askers) {
      if (!send_frame(peer, request, payload)) return 0;
    }
    if (!await_each(all_of(readers), reply, 1)) return 0;
  }
  const double spent = floor.cpu_micros() - before;
  close_all(askers);
  close_all(answered);
  return spent / static_cast<double>(clients * rounds);
}


// One client at a time: logins on new connections, a private message there and back with the
// echo in turn; then searches that match nothing, private messages of 100 pairs and a channel
// text to 1,000 members, each the server's processor time per operation.
bool measure_traffic(const std::string& binary, Figures& figures) {
  LoadBenchServer server;
  if (!start(server, binary, "cost-traffic")) return false;
  constexpr std::size_t kSequential = 300;
  std::vector<double> logins;
  const double sequential_switches_before = server_thread_figures(server.pid).switches;
  for (std::size_t i = 0; i < kSequential; ++i) {
    const auto started = Clock::now();
    Peer peer{connect_loopback(server.port), {}, 0};
    if (peer.fd < 0 || !send_frame(peer, kLogin, login_payload("q" + std::to_string(i))) ||
        !await_each({&peer}, kLoginAck, 1)) {
      return fail(server, "a sequential login");
    }
    logins.push_back(micros_since(started));
    ::close(peer.fd);
  }
  const double sequential_switches = server_thread_figures(server.pid).switches - sequential_switches_before;
  std::this_thread::sleep_for(200ms);

  std::vector<Peer> pair(2);
  if (!log_in_burst(pair, 0, 2, server.port, "rt")) return fail(server, "the round trip pair's logins");
  Echo echo;
  Peer& echo_peer = echo.client;
  constexpr std::size_t kRoundTrips = 3'000;
  std::vector<double> messages;
  std::vector<double> echoes;
  const std::string text(100, 'x');
  for (std::size_t i = 0; i < kRoundTrips; ++i) {
    auto started = Clock::now();
    if (!send_frame(pair[0], kPrivate, "rt1 " + text) || !await_each({&pair[1]}, kPrivate, 1) ||
        !send_frame(pair[1], kPrivate, "rt0 " + text) || !await_each({&pair[0]}, kPrivate, 1)) {
      return fail(server, "the private message round trip");
    }
    messages.push_back(micros_since(started));
    started = Clock::now();
    const std::string frame = "rt1 " + text;
    if (!send_frame(echo_peer, kPrivate, frame) || !await_each({&echo_peer}, kPrivate, 1) ||
        !send_frame(echo_peer, kPrivate, frame) || !await_each({&echo_peer}, kPrivate, 1)) {
      return fail(server, "the echo round trip");
    }
    echoes.push_back(micros_since(started));
  }
  const double echo_p50 = percentile(echoes, 0.5);
  figures["sequential login p50, us"] = percentile(logins, 0.5);
  figures["sequential login p99, us"] = percentile(logins, 0.99);
  figures["sequential login, voluntary switches per login"] = sequential_switches / kSequential;
  figures["sequential login p50 / echo p50"] = percentile(logins, 0.5) / echo_p50;
  figures["private message round trip p50, us"] = percentile(messages, 0.5);
  figures["private message round trip p99, us"] = percentile(messages, 0.99);
  figures["private message round trip p50 / echo p50"] = percentile(messages, 0.5) / echo_p50;
  figures["echo round trip p50, us"] = echo_p50;

  // 100 searchers, each sharing 100 files; a search that matches none of them, one in flight
  // per client.
  constexpr std::size_t kClients = 100;
  std::vector<Peer> searchers(kClients);
  if (!log_in_searchers(searchers, server.port)) return fail(server, "the searchers' logins and shares");
  constexpr std::size_t kSearchRounds = 100;
  const double log_bytes_before = operation_log_bytes(server);
  double cpu_before = process_cpu_micros(server.pid);
  std::vector<double> round_micros;
  auto started = Clock::now();
  for (std::size_t round = 0; round < kSearchRounds; ++round) {
    const auto round_started = Clock::now();
    for (Peer& peer : searchers) {
      if (!send_frame(peer, kSearch, kNothingQuery)) return fail(server, "a search");
    }
    if (!await_each(all_of(searchers), kSearchEnd, 1)) return fail(server, "a search's end");
    round_micros.push_back(micros_since(round_started));
  }
  figures["search matching nothing, server us per search"] =
      (process_cpu_micros(server.pid) - cpu_before) / (kClients * kSearchRounds);
  figures["search matching nothing, searches a second"] = kClients * kSearchRounds * 1e6 / micros_since(started);
  figures["search matching nothing, round of 100 p99, us"] = percentile(round_micros, 0.99);
  const double search_floor = floor_micros_per_answer(LoopbackFloor::Answer::Reply, kSearch, kSearchEnd, kClients,
                                                      kSearchRounds, kNothingQuery);
  figures["loopback floor, us per search's answer"] = search_floor;
  if (search_floor > 0) {
    figures["search matching nothing, server us per search / floor"] =
        figures["search matching nothing, server us per search"] / search_floor;
  }
  // The searches' lines reach the file on its writer's thread, just after their ends.
  std::this_thread::sleep_for(300ms);
  figures["operation log, bytes per search"] =
      (operation_log_bytes(server) - log_bytes_before) / (kClients * kSearchRounds);

  // 100 pairs: every sender one message to its recipient, round after round.
  std::vector<Peer> senders(kClients);
  std::vector<Peer> recipients(kClients);
  if (!log_in_burst(senders, 0, kClients, server.port, "ps") ||
      !log_in_burst(recipients, 0, kClients, server.port, "pr")) {
    return fail(server, "the pairs' logins");
  }
  constexpr std::size_t kMessageRounds = 200;
  cpu_before = process_cpu_micros(server.pid);
  round_micros.clear();
  started = Clock::now();
  for (std::size_t round = 0; round < kMessageRounds; ++round) {
    const auto round_started = Clock::now();
    for (std::size_t i = 0; i < kClients; ++i) {
      if (!send_frame(senders[i], kPrivate, "pr" + std::to_string(i) + " " + text)) return fail(server, "a private message");
    }
    if (!await_each(all_of(recipients), kPrivate, 1)) return fail(server, "a private message's delivery");
    round_micros.push_back(micros_since(round_started));
  }
  figures["private message, 100 pairs, server us per message"] =
      (process_cpu_micros(server.pid) - cpu_before) / (kClients * kMessageRounds);
  figures["private message, 100 pairs, messages a second"] = kClients * kMessageRounds * 1e6 / micros_since(started);
  figures["private message, 100 pairs, round of 100 p99, us"] = percentile(round_micros, 0.99);
  const double message_floor =
      floor_micros_per_answer(LoopbackFloor::Answer::Forward, kPrivate, kPrivate, kClients, kMessageRounds,
                              "pr0 " + text);
  figures["loopback floor, us per message relayed"] = message_floor;
  if (message_floor > 0) {
    figures["private message, 100 pairs, server us per message / floor"] =
        figures["private message, 100 pairs, server us per message"] / message_floor;
  }

  // 1,000 members of one channel, the first of them speaking.
  constexpr std::size_t kMembers = 1'000;
  std::vector<Peer> members(kMembers);
  if (!log_in_burst(members, 0, kMembers, server.port, "m")) return fail(server, "the members' logins");
  if (!send_frame(members[0], kJoin, "#costbench") || !await_each({&members[0]}, kJoinListEnd, 1)) {
    return fail(server, "the channel's opening");
  }
  if (!send_frame(members[0], kSetChannelLimit, "#costbench 2000")) return fail(server, "the channel's limit");
  std::this_thread::sleep_for(200ms);
  for (std::size_t from = 0; from < kMembers; from += 100) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < from + 100; ++i) {
      if (!send_frame(members[i], kJoin, "#costbench")) return fail(server, "a join");
    }
    if (!await_each(all_of(members, std::max<std::size_t>(from, 1), from + 100), kJoinListEnd, 1)) return fail(server, "a join's list");
    await_each(all_of(members, 0, from + 100), 0, 0);
  }
  constexpr std::size_t kTexts = 50;
  cpu_before = process_cpu_micros(server.pid);
  const auto texts_started = Clock::now();
  for (std::size_t round = 0; round < kTexts; ++round) {
    if (!send_frame(members[0], kPublic, "#costbench " + text)) return fail(server, "a channel text");
    if (!await_each(all_of(members, 1), kChannelText, 1)) return fail(server, "a channel text's delivery");
  }
  figures["channel text, server us per member reached"] =
      (process_cpu_micros(server.pid) - cpu_before) / (kTexts * (kMembers - 1));
  figures["channel text, us from the send to the last member's read"] = micros_since(texts_started) / kTexts;
  close_all(members);
  close_all(senders);
  close_all(recipients);
  close_all(searchers);
  close_all(pair);
  server.stop();
  return true;
}


double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked > 0 ? asked : 1;
  const std::string_view only = argc > 2 ? std::string_view(argv[2]) : std::string_view();
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const char* other = std::getenv("KORVANE_LOAD_BENCH_SERVER");
  std::vector<std::string> builds{other != nullptr && *other != '\0' ? other : korvane::test_helpers::server_binary()};
  const char* baseline = std::getenv("KORVANE_LOAD_BENCH_BASELINE");
  if (baseline != nullptr && *baseline != '\0') builds.emplace_back(baseline);
  std::vector<std::map<std::string, std::vector<double>>> series(builds.size());
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < builds.size(); ++turn) {
      const std::size_t b = (turn + round) % builds.size();
      Figures figures;
      const auto part = [only](std::string_view name) { return only.empty() || only == name; };
      if ((part("sessions") && !measure_sessions(builds[b], figures)) ||
          (part("traffic") && !measure_traffic(builds[b], figures)) || (part("tail") && !measure_tail(builds[b], start, figures))) {
        std::fprintf(stderr, "round %zu of %s failed\n", round, builds[b].c_str());
        return 1;
      }
      for (const auto& [name, value] : figures) series[b][name].push_back(value);
    }
  }
  std::printf("| figure (median of %zu round%s) | this build | baseline | this / baseline |\n|---|---|---|---|\n",
              rounds, rounds == 1 ? "" : "s");
  for (const auto& [name, values] : series[0]) {
    const double ours = median(values);
    if (builds.size() == 1) {
      std::printf("| %s | %.2f | | |\n", name.c_str(), ours);
      continue;
    }
    const double theirs = median(series[1][name]);
    std::printf("| %s | %.2f | %.2f | %.2f |\n", name.c_str(), ours, theirs, theirs != 0 ? ours / theirs : 0.0);
  }
  return 0;
}
