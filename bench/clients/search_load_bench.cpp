// Search load test of the real binary: clients log in over loopback and share 1,000,000 files in
// directory-share frames (870), then 100 clients search at once (a word that matches nothing, a
// rare word in one file per client, a common word in every file, each with MAX_RESULTS 100) and the latency
// from the search to its end frame (202) is measured. The reference, measured in the same run over
// the same connections, is the round trip of an echo frame (type 4) that the session answers
// itself. Not a Google Benchmark: it prints its own figures, with the server's processor time
// (all its threads, from /proc) per search of each run and per echo, the cost the load adds up to.
//
// Each client searches back to back (the next search as soon as the last one ended); with an
// interval the same searches are then run again paced: every client starts one search per
// interval (the clients spread evenly over it), and the latency of a search counts from the time
// it was due, so a search that starts late because the one before it ran long counts its wait.
//
//   korvane_search_load_bench [clients] [files per client] [searches per client and kind]
//                             [interval in ms for the paced run, none by default]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_server.hpp"
#include "clients/loopback_client.hpp"

namespace {

using namespace korvane::test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kEchoFrameType = 4;
constexpr std::uint16_t kDirectoryShareType = 870;
constexpr std::uint16_t kSearchFrameType = 200;
constexpr std::uint16_t kSearchResultFrameType = 201;
constexpr std::uint16_t kSearchEndFrameType = 202;
constexpr std::size_t kEntriesPerFrame = 200;
constexpr auto kAnswerLimit = std::chrono::seconds(120);

struct Client {
  std::unique_ptr<LoopbackFrameConnection> connection;
  std::size_t index = 0;
};

bool log_in(Client& client, std::uint16_t port) {
  client.connection = std::make_unique<LoopbackFrameConnection>(port);
  if (!client.connection->connected()) return false;
  char payload[96];
  const int length = std::snprintf(payload, sizeof payload, "seek%05zu pw 6699 \"search-load 1.0\" 3", client.index);
  if (!client.connection->send(kLoginType, std::string_view(payload, static_cast<std::size_t>(length)))) return false;
  return client.connection
      ->next_matching([](const LoopbackFrame& frame) { return frame.type == kLoginAckType; }, kAnswerLimit)
      .has_value();
}

// Every file holds the common word "alpha"; the last file of each client also holds the rare
// word "zephyr".
std::string shared_file_name(std::size_t client, std::size_t file, std::size_t files) {
  char name[64];
  const int length = std::snprintf(name, sizeof name, "song_%07zu_alpha%s.mp3", client * files + file,
                                    file + 1 == files ? "_zephyr" : "");
  return std::string(name, static_cast<std::size_t>(length));
}

bool share_files(Client& client, std::size_t files) {
  for (std::size_t first = 0; first < files; first += kEntriesPerFrame) {
    std::string payload = "C:\\music";
    for (std::size_t file = first; file < std::min(files, first + kEntriesPerFrame); ++file) {
      payload += ' ';
      payload += shared_file_name(client.index, file, files);
      payload += " 00000000000000000000000000000000 4000000 128 44100 240";
    }
    if (!client.connection->send(kDirectoryShareType, payload)) return false;
  }
  return true;
}

// Sends the search and reads to its 202: the latency and the number of results; none when the
// end frame did not come.
std::optional<std::pair<Clock::duration, std::size_t>> timed_search(Client& client, const std::string& query) {
  const auto start = Clock::now();
  if (!client.connection->send(kSearchFrameType, query)) return std::nullopt;
  std::size_t results = 0;
  while (auto frame = client.connection->next(kAnswerLimit)) {
    if (frame->type == kSearchResultFrameType) ++results;
    if (frame->type == kSearchEndFrameType) return std::pair{Clock::now() - start, results};
  }
  return std::nullopt;
}

std::optional<Clock::duration> timed_echo(Client& client) {
  const auto start = Clock::now();
  if (!client.connection->send(kEchoFrameType, "ping")) return std::nullopt;
  auto frame =
      client.connection->next_matching([](const LoopbackFrame& f) { return f.type == kEchoFrameType; }, kAnswerLimit);
  if (!frame) return std::nullopt;
  return Clock::now() - start;
}

struct Latencies {
  std::vector<double> micros;
  double seconds = 0;
  double server_cpu = 0;  // the server's processor time over the run, microseconds
  double log_cpu = 0;     // of which the operation log's threads', microseconds
  std::size_t failures = 0;
  std::size_t results = 0;

  double percentile(double p) const {
    if (micros.empty()) return 0;
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
  }
  double rate() const { return seconds > 0 ? static_cast<double>(micros.size()) / seconds : 0; }
};

// Every client runs `rounds` operations one after another, all clients at once: back to back, or
// with an interval one operation per interval, client i starting i/clients of an interval late.
template <class Operation>
Latencies run_concurrently(pid_t server, std::vector<Client>& clients, std::size_t rounds, Operation operation,
                           Clock::duration interval = Clock::duration::zero()) {
  const double cpu_before = korvane::bench_support::process_cpu_micros(server);
  const double log_before = korvane::bench_support::server_thread_figures(server).log_cpu_micros;
  std::vector<std::vector<double>> per_client(clients.size());
  std::vector<std::size_t> failures(clients.size(), 0);
  std::vector<std::size_t> results(clients.size(), 0);
  std::atomic<bool> go{false};
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      const auto first_due = start + interval * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(clients.size());
      for (std::size_t round = 0; round < rounds; ++round) {
        Clock::duration late = Clock::duration::zero();
        if (interval > Clock::duration::zero()) {
          const auto due = first_due + interval * static_cast<std::int64_t>(round);
          std::this_thread::sleep_until(due);
          late = std::max(Clock::now() - due, Clock::duration::zero());
        }
        auto done = operation(clients[i]);
        if (!done) {
          ++failures[i];
          continue;
        }
        per_client[i].push_back(std::chrono::duration<double, std::micro>(late + done->first).count());
        results[i] += done->second;
      }
    });
  }
  start = Clock::now();
  go = true;
  for (auto& thread : threads) thread.join();
  Latencies latencies;
  latencies.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  latencies.server_cpu = korvane::bench_support::process_cpu_micros(server) - cpu_before;
  latencies.log_cpu = korvane::bench_support::server_thread_figures(server).log_cpu_micros - log_before;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    latencies.micros.insert(latencies.micros.end(), per_client[i].begin(), per_client[i].end());
    latencies.failures += failures[i];
    latencies.results += results[i];
  }
  return latencies;
}

void print_latencies(const char* name, const Latencies& figures, const Latencies& reference) {
  const double base = reference.percentile(0.5);
  const double rate = reference.rate();
  const double done = static_cast<double>(figures.micros.size());
  std::printf("%-22s p50 %9.0f us  p99 %9.0f us  %8.0f searches/s  %zu results  %zu failed;  p50 %.1f and p99 %.1f "
              "times the echo p50; rate %.2f times the echo rate; server CPU %.0f us per search (echo %.0f), of which "
              "the operation log's threads %.1f us\n",
              name, figures.percentile(0.5), figures.percentile(0.99), figures.rate(), figures.results,
              figures.failures, base > 0 ? figures.percentile(0.5) / base : 0.0,
              base > 0 ? figures.percentile(0.99) / base : 0.0, rate > 0 ? figures.rate() / rate : 0.0,
              done > 0 ? figures.server_cpu / done : 0.0,
              reference.micros.empty() ? 0.0 : reference.server_cpu / static_cast<double>(reference.micros.size()),
              done > 0 ? figures.log_cpu / done : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto argument = [&](int at, std::size_t fallback) {
    return korvane::bench_support::count_argument(argc, argv, at, fallback);
  };
  const std::size_t client_count = argument(1, 100);
  const std::size_t files = argument(2, 10'000);
  const std::size_t rounds = argument(3, 20);
  const std::size_t interval_ms = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  korvane::bench_support::LoadBenchServer server;
  const bool started = server.start("search", [](korvane::open_nap_settings::OpenNapSettings& settings) {
    settings.combined_query_rate_limit = std::nullopt;  // no rate limit: the load is the point
    settings.force_enter.share_settle_secs = 0;          // searches right after the sharing
  });
  if (!started) return 1;

  std::vector<Client> clients(client_count);
  for (std::size_t i = 0; i < client_count; ++i) {
    clients[i].index = i;
    if (!log_in(clients[i], server.port)) {
      std::fprintf(stderr, "client %zu did not log in\n", i);
      server.stop();
      return 1;
    }
  }

  // Sharing: every client sends its frames at once; the rare word is each client's last file, so
  // once a search sees every other client's rare file, every file is in the share database.
  const auto share_start = Clock::now();
  std::vector<std::thread> sharers;
  std::atomic<std::size_t> share_failures{0};
  for (auto& client : clients) {
    sharers.emplace_back([&client, files, &share_failures] {
      if (!share_files(client, files)) ++share_failures;
    });
  }
  for (auto& thread : sharers) thread.join();
  const std::string rare = "FILENAME CONTAINS \"zephyr\" MAX_RESULTS 100";
  bool ingested = false;
  auto reported = Clock::now();
  while (!ingested && Clock::now() - share_start < std::chrono::minutes(30)) {
    auto seen = timed_search(clients.front(), "FILENAME CONTAINS \"zephyr\" MAX_RESULTS 1000");
    ingested = seen && seen->second + 1 >= client_count;
    if (!ingested && Clock::now() - reported > std::chrono::seconds(10)) {
      // A wait that goes on says how far it got, so a stall shows where it stands.
      reported = Clock::now();
      std::fprintf(stderr, "waiting for the ingest: %s after %.0f s\n",
                   seen ? (std::to_string(seen->second) + " of " + std::to_string(client_count - 1) + " rare files seen")
                              .c_str()
                        : "the search got no end frame",
                   std::chrono::duration<double>(reported - share_start).count());
    }
    if (!ingested) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const double share_seconds = std::chrono::duration<double>(Clock::now() - share_start).count();
  // Once the files are in, the writer merges the keyword index's segments while it is idle (a
  // second or two after this ingest); the searches are timed on the settled index.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("shared %zu files from %zu clients in %.1f s (%.0f files/s)%s\n", client_count * files, client_count,
              share_seconds, static_cast<double>(client_count * files) / share_seconds,
              ingested ? "" : " -- NOT all of them reached the share database");

  const Latencies echo = run_concurrently(server.pid, clients, rounds, [](Client& client) {
    auto took = timed_echo(client);
    return took ? std::optional<std::pair<Clock::duration, std::size_t>>(std::pair{*took, std::size_t{0}})
                : std::nullopt;
  });
  const auto searching = [](std::string query) {
    return [query](Client& client) { return timed_search(client, query); };
  };
  const std::string nothing_query = "FILENAME CONTAINS \"qqqnothing\" MAX_RESULTS 100";
  const std::string common_query = "FILENAME CONTAINS \"alpha\" MAX_RESULTS 100";
  const Latencies nothing = run_concurrently(server.pid, clients, rounds, searching(nothing_query));
  const Latencies rare_word = run_concurrently(server.pid, clients, rounds, searching(rare));
  const Latencies common = run_concurrently(server.pid, clients, rounds, searching(common_query));
  std::size_t failed = nothing.failures + rare_word.failures + common.failures;

  std::printf("%zu clients, %zu operations each per kind\n", client_count, rounds);
  std::printf("%-22s p50 %9.0f us  p99 %9.0f us  %8.0f echoes/s\n", "reference: echo", echo.percentile(0.5),
              echo.percentile(0.99), echo.rate());
  print_latencies("matching nothing", nothing, echo);
  print_latencies("rare word (1 per client)", rare_word, echo);
  print_latencies("common word (all)", common, echo);
  if (interval_ms > 0) {
    const auto interval = std::chrono::milliseconds(interval_ms);
    const Latencies paced_nothing = run_concurrently(server.pid, clients, rounds, searching(nothing_query), interval);
    const Latencies paced_rare = run_concurrently(server.pid, clients, rounds, searching(rare), interval);
    const Latencies paced_common = run_concurrently(server.pid, clients, rounds, searching(common_query), interval);
    failed += paced_nothing.failures + paced_rare.failures + paced_common.failures;
    std::printf("paced: every client one search every %zu ms (%.0f searches/s offered)\n", interval_ms,
                1000.0 * static_cast<double>(client_count) / static_cast<double>(interval_ms));
    print_latencies("matching nothing", paced_nothing, echo);
    print_latencies("rare word (1 per client)", paced_rare, echo);
    print_latencies("common word (all)", paced_common, echo);
  }
  server.stop();
  return ingested && share_failures == 0 && failed == 0 ? 0 : 1;
}
