// A search across the guild against the same search on one server: sharers on beta share their
// files in directory-share frames (870); a searcher on alpha (the guild peer) and a searcher on
// beta ask the same search in turn, each reading its results (201) to its one end (202). The
// figure is the results a second the searcher on alpha receives, as a ratio to the searcher on
// beta in the same run (goal: at least 0.7), with both servers' processor time a search. The
// two searches alternate, the first of a pair moving on by one every round, so that a change of
// the machine's load falls on both.
//
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_guild_search_bench [rounds, 20] [sharers, 10] [files a sharer, 1000]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "guild_bench_pair.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using namespace korvane::bench_support;

constexpr std::uint16_t kDirectoryShareType = 870;
constexpr std::uint16_t kSearchType = 200;
constexpr std::uint16_t kSearchResultType = 201;
constexpr std::uint16_t kSearchEndType = 202;
constexpr std::size_t kEntriesPerFrame = 200;
// A guild peer sends at most this many results for one search.
constexpr std::size_t kGuildResultCap = 1000;
constexpr auto kAnswerLimit = std::chrono::seconds(120);

bool share_tapir_files(LoopbackFrameConnection& sharer, std::size_t index, std::size_t files) {
  for (std::size_t first = 0; first < files; first += kEntriesPerFrame) {
    std::string payload = "C:\\music";
    for (std::size_t file = first; file < std::min(files, first + kEntriesPerFrame); ++file) {
      char name[64];
      const int length = std::snprintf(name, sizeof name, " tapir_%07zu.mp3", index * files + file);
      payload.append(name, static_cast<std::size_t>(length));
      payload += " 00000000000000000000000000000000 4000000 128 44100 240";
    }
    if (!sharer.send(kDirectoryShareType, payload)) return false;
  }
  return true;
}

struct Answer {
  double seconds = 0;
  std::size_t results = 0;
};

// The search read to its one end; none when the end did not come.
std::optional<Answer> searched(LoopbackFrameConnection& client, const std::string& query) {
  Answer answer;
  const auto start = LoadClock::now();
  if (!client.send(kSearchType, query)) return std::nullopt;
  while (auto frame = client.next(kAnswerLimit)) {
    if (frame->type == kSearchResultType) ++answer.results;
    if (frame->type == kSearchEndType) {
      answer.seconds = micros_since(start) / 1e6;
      return answer;
    }
  }
  return std::nullopt;
}

struct SearchPath {
  const char* what;
  LoopbackFrameConnection& searcher;
  std::vector<double> rates;  // results a second, one a search
  double alpha_cpu = 0, beta_cpu = 0;  // microseconds over the timed searches
};

bool run_one(SearchPath& path, const std::string& query, const GuildBenchPair& pair, std::size_t expected) {
  const double alpha_before = server_run_micros(pair.alpha.pid);
  const double beta_before = server_run_micros(pair.beta.pid);
  const std::optional<Answer> answer = searched(path.searcher, query);
  path.alpha_cpu += server_run_micros(pair.alpha.pid) - alpha_before;
  path.beta_cpu += server_run_micros(pair.beta.pid) - beta_before;
  if (!answer || answer->results != expected || answer->seconds <= 0) {
    std::fprintf(stderr, "%s: %s\n", path.what,
                 answer ? ("read " + std::to_string(answer->results) + " results, expected " + std::to_string(expected))
                              .c_str()
                        : "no end of search");
    return false;
  }
  path.rates.push_back(static_cast<double>(answer->results) / answer->seconds);
  return true;
}

void print_path(const SearchPath& path, const SearchPath& reference, std::size_t expected) {
  const double count = static_cast<double>(path.rates.size());
  const double rate = percentile(path.rates, 0.5);
  const double reference_rate = percentile(reference.rates, 0.5);
  std::printf("%s: median %.0f results/s (p10 %.0f) over %zu results a search; as a ratio to the search on "
              "beta: %.2f; server processor time a search: alpha %.0f us, beta %.0f us (%.1f us a result)\n",
              path.what, rate, percentile(path.rates, 0.1), expected, reference_rate > 0 ? rate / reference_rate : 0.0,
              path.alpha_cpu / count, path.beta_cpu / count,
              (path.alpha_cpu + path.beta_cpu) / count / static_cast<double>(expected));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = count_argument(argc, argv, 1, 20);
  const std::size_t sharer_count = count_argument(argc, argv, 2, 10);
  const std::size_t files = count_argument(argc, argv, 3, 1000);
  const std::size_t expected = std::min(sharer_count * files, kGuildResultCap);
  const std::string query = "FILENAME CONTAINS \"tapir\" MAX_RESULTS " + std::to_string(expected);

  GuildBenchPair pair;
  if (!pair.start("guild-search", [](open_nap_settings::OpenNapSettings& settings) {
        settings.combined_query_rate_limit = std::nullopt;  // the searches are the load
        settings.force_enter.share_settle_secs = 0;
      })) {
    return 1;
  }
  const auto stop = [&] { pair.stop(); };

  std::vector<std::unique_ptr<LoopbackFrameConnection>> sharers;
  for (std::size_t i = 0; i < sharer_count; ++i) {
    sharers.push_back(log_in_client(pair.beta.port, "sharer" + std::to_string(i)));
    if (!sharers.back()) return std::fprintf(stderr, "sharer %zu did not log in\n", i), stop(), 1;
  }
  auto on_beta = log_in_client(pair.beta.port, "near");
  auto on_alpha = log_in_client(pair.alpha.port, "far");
  if (!on_beta || !on_alpha) return std::fprintf(stderr, "a searcher did not log in\n"), stop(), 1;
  if (!wait_for_guild_user(*on_alpha, "sharer0")) return std::fprintf(stderr, "beta's users never reached alpha\n"), stop(), 1;
  for (std::size_t i = 0; i < sharer_count; ++i) {
    if (!share_tapir_files(*sharers[i], i, files)) return std::fprintf(stderr, "a sharer's frames were not sent\n"), stop(), 1;
  }
  // Every file is in once both searchers read every result.
  bool ingested = false;
  const auto share_start = LoadClock::now();
  while (!ingested && LoadClock::now() - share_start < std::chrono::minutes(10)) {
    const auto near = searched(*on_beta, query);
    const auto far = searched(*on_alpha, query);
    ingested = near && far && near->results == expected && far->results == expected;
    if (!ingested) {
      std::fprintf(stderr, "not yet: beta's searcher read %s, alpha's %s\n",
                   near ? std::to_string(near->results).c_str() : "no end",
                   far ? std::to_string(far->results).c_str() : "no end");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  if (!ingested) return std::fprintf(stderr, "the files did not all reach the searchers\n"), stop(), 1;

  std::printf("shared %zu files from %zu sharers on beta in %.1f s; %zu results a search\n", sharer_count * files,
              sharer_count, std::chrono::duration<double>(LoadClock::now() - share_start).count(), expected);
  std::fflush(stdout);
  SearchPath local{"the search on beta", *on_beta, {}};
  SearchPath guild{"the search on alpha", *on_alpha, {}};
  std::array<SearchPath*, 2> paths{&local, &guild};
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!run_one(*paths[(round + i) % paths.size()], query, pair, expected)) return stop(), 1;
    }
  }
  print_path(local, local, expected);
  print_path(guild, local, expected);
  stop();
  return 0;
}
