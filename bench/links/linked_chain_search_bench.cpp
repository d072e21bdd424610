// A search across a chain of three real servers on loopback (A dials B, B dials C): sharers on A
// share 100,000 files in directory-share frames (870); then a searcher on C and a searcher on A
// ask the same search in turn, and each times its first result (201) and its end (202). The
// figures at C are given as ratios to the same search asked on A in the same run (goals: at most
// 1.3 for the first result, 1.5 for the end), with the three servers' processor time a search.
// The two searches alternate, the first of a pair moving on by one every round, so that a change
// of the machine's load falls on both.
//
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_linked_chain_search_bench [rounds, 40] [sharers, 100] [files a sharer, 1000]
//
// With KORVANE_BENCH_TRACE set, each search of the wait for the shares prints what the two
// searchers read.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linked_chain_servers.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using namespace korvane::bench_support;

constexpr std::uint16_t kDirectoryShareType = 870;
constexpr std::uint16_t kSearchType = 200;
constexpr std::uint16_t kSearchResultType = 201;
constexpr std::uint16_t kSearchEndType = 202;
constexpr std::size_t kEntriesPerFrame = 200;
constexpr auto kAnswerLimit = std::chrono::seconds(120);

// Every file holds the common word "alpha"; every hundredth also the word "quokka".
std::string shared_file_name(std::size_t sharer, std::size_t file, std::size_t files) {
  char name[64];
  const int length = std::snprintf(name, sizeof name, "song_%07zu_alpha%s.mp3", sharer * files + file,
                                    file % 100 == 0 ? "_quokka" : "");
  return std::string(name, static_cast<std::size_t>(length));
}

bool share_files(LoopbackFrameConnection& sharer, std::size_t index, std::size_t files) {
  for (std::size_t first = 0; first < files; first += kEntriesPerFrame) {
    std::string payload = "C:\\music";
    for (std::size_t file = first; file < std::min(files, first + kEntriesPerFrame); ++file) {
      payload += ' ';
      payload += shared_file_name(index, file, files);
      payload += " 00000000000000000000000000000000 4000000 128 44100 240";
    }
    if (!sharer.send(kDirectoryShareType, payload)) return false;
  }
  return true;
}

struct TimedSearch {
  double first_result = 0;  // microseconds; 0 without a result
  double end = 0;           // microseconds
  std::size_t results = 0;
};

// The search sent and read to its one end; none when the end did not come.
std::optional<TimedSearch> timed_search(LoopbackFrameConnection& client, const std::string& query) {
  TimedSearch timed;
  const auto start = LoadClock::now();
  if (!client.send(kSearchType, query)) return std::nullopt;
  while (auto frame = client.next(kAnswerLimit)) {
    if (frame->type == kSearchResultType && timed.results++ == 0) timed.first_result = micros_since(start);
    if (frame->type == kSearchEndType) {
      timed.end = micros_since(start);
      return timed;
    }
  }
  return std::nullopt;
}

struct SearchPath {
  const char* what;
  LoopbackFrameConnection& searcher;
  std::vector<double> first_results, ends;
  std::array<double, 3> cpu{};  // microseconds of A, B and C over the timed searches
  std::size_t results = 0;
};

bool run_one(SearchPath& path, const std::string& query, const std::vector<ChainServer*>& servers,
             std::size_t expected) {
  std::array<double, 3> before{};
  for (std::size_t i = 0; i < 3; ++i) before[i] = server_run_micros(servers[i]->server.pid);
  const std::optional<TimedSearch> timed = timed_search(path.searcher, query);
  for (std::size_t i = 0; i < 3; ++i) path.cpu[i] += server_run_micros(servers[i]->server.pid) - before[i];
  if (!timed || timed->results != expected) {
    std::fprintf(stderr, "%s: %s\n", path.what,
                 timed ? ("read " + std::to_string(timed->results) + " results, expected " + std::to_string(expected))
                             .c_str()
                       : "no end of search");
    return false;
  }
  path.first_results.push_back(timed->first_result);
  path.ends.push_back(timed->end);
  path.results += timed->results;
  return true;
}

void print_path(const SearchPath& path, const SearchPath& reference) {
  const double count = static_cast<double>(path.ends.size());
  const double first = percentile(path.first_results, 0.5);
  const double end = percentile(path.ends, 0.5);
  const double reference_first = percentile(reference.first_results, 0.5);
  const double reference_end = percentile(reference.ends, 0.5);
  std::printf("%s: first result median %.0f us (p90 %.0f), end median %.0f us (p90 %.0f); as ratios to the "
              "search on A: first result %.2f, end %.2f; server processor time a search: A %.0f us, B %.0f us, "
              "C %.0f us\n",
              path.what, first, percentile(path.first_results, 0.9), end, percentile(path.ends, 0.9),
              reference_first > 0 ? first / reference_first : 0.0, reference_end > 0 ? end / reference_end : 0.0,
              path.cpu[0] / count, path.cpu[1] / count, path.cpu[2] / count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = count_argument(argc, argv, 1, 40);
  const std::size_t sharer_count = count_argument(argc, argv, 2, 100);
  const std::size_t files = count_argument(argc, argv, 3, 1000);
  const std::size_t expected = sharer_count * ((files + 99) / 100);
  const std::string query = "FILENAME CONTAINS \"quokka\" MAX_RESULTS " + std::to_string(expected);

  LinkedChain chain;
  chain.settings = [](open_nap_settings::OpenNapSettings& settings) {
    settings.combined_query_rate_limit = std::nullopt;  // the searches are the load
    settings.force_enter.share_settle_secs = 0;
  };
  if (!chain.form()) return 1;

  std::vector<std::unique_ptr<LoopbackFrameConnection>> sharers;
  for (std::size_t i = 0; i < sharer_count; ++i) {
    sharers.push_back(log_in(chain.a, "sharer" + std::to_string(i)));
    if (!sharers.back()) return std::fprintf(stderr, "sharer %zu did not log in\n", i), 1;
  }
  const auto share_start = LoadClock::now();
  std::vector<std::thread> threads;
  std::atomic<std::size_t> failures{0};
  for (std::size_t i = 0; i < sharer_count; ++i) {
    threads.emplace_back([&, i] {
      if (!share_files(*sharers[i], i, files)) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  if (failures != 0) return std::fprintf(stderr, "a sharer's frames were not sent\n"), 1;
  // Every file is in once both searchers read every result.
  bool ingested = false;
  std::size_t last_on_a = 0;
  std::size_t last_on_c = 0;
  while (!ingested && LoadClock::now() - share_start < std::chrono::minutes(20)) {
    const auto on_a = timed_search(*chain.on_a, query);
    const auto on_c = timed_search(*chain.on_c, query);
    ingested = on_a && on_c && on_a->results == expected && on_c->results == expected;
    last_on_a = on_a ? on_a->results : 0;
    last_on_c = on_c ? on_c->results : 0;
    if (std::getenv("KORVANE_BENCH_TRACE")) std::fprintf(stderr, "read %zu on A, %zu on C\n", last_on_a, last_on_c);
    if (!ingested) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!ingested) {
    return std::fprintf(stderr, "the files did not all reach the searchers (last read: %zu on A, %zu on C)\n",
                        last_on_a, last_on_c),
           1;
  }
  std::printf("shared %zu files from %zu sharers on A in %.1f s; %zu results a search\n", sharer_count * files,
              sharer_count, std::chrono::duration<double>(LoadClock::now() - share_start).count(), expected);

  SearchPath local{"the search on A", *chain.on_a, {}, {}, {}, 0};
  SearchPath far{"the search on C", *chain.on_c, {}, {}, {}, 0};
  std::array<SearchPath*, 2> paths{&local, &far};
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!run_one(*paths[(round + i) % paths.size()], query, chain.all, expected)) return 1;
    }
  }
  print_path(local, local);
  print_path(far, local);
  return 0;
}
