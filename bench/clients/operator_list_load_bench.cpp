// Global user list load test of the real binary: 10,000 users log in over loopback, one of them a
// Moderator and one sharing 10,000 files; then the Moderator's global user list (831, one 832 per
// user and the closing 831) and its browse of the sharer (211, one 212 per file and the closing
// 213) are timed alternately, each from the request to its end frame. Both answers stream one
// frame per row, so the browse, measured in the same run over the same connection, is the
// reference: the figure is the list's time as a ratio to the browse's. Not a Google Benchmark: it
// prints its own figures.
//
//   korvane_operator_list_load_bench [users] [files] [rounds]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_client.hpp"

namespace {

using namespace korvane::test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kBrowseType = 211;
constexpr std::uint16_t kBrowseEntryType = 212;
constexpr std::uint16_t kBrowseEndType = 213;
constexpr std::uint16_t kDirectoryShareType = 870;
constexpr std::uint16_t kGlobalUserListType = 831;
constexpr std::uint16_t kGlobalUserEntryType = 832;
constexpr std::size_t kEntriesPerFrame = 200;
constexpr auto kAnswerLimit = std::chrono::seconds(120);
constexpr std::string_view kSharer = "sharer";

bool store_moderator(const korvane::db::MainDatabase& database) {
  return korvane::bench_support::store_bench_account(database, "watcher", "watchpass", 2);
}

std::unique_ptr<LoopbackFrameConnection> log_in(std::uint16_t port, std::string_view name, std::string_view password) {
  auto client = std::make_unique<LoopbackFrameConnection>(port);
  if (!client->connected()) return nullptr;
  const std::string payload = std::string(name) + " " + std::string(password) + " 6699 \"list-load 1.0\" 3";
  if (!client->send(kLoginType, payload)) return nullptr;
  if (!client->next_matching([](const LoopbackFrame& frame) { return frame.type == kLoginAckType; }, kAnswerLimit)) {
    return nullptr;
  }
  return client;
}

bool share_files(LoopbackFrameConnection& sharer, std::size_t files) {
  for (std::size_t first = 0; first < files; first += kEntriesPerFrame) {
    std::string payload = "C:\\music";
    for (std::size_t file = first; file < std::min(files, first + kEntriesPerFrame); ++file) {
      char name[48];
      const int length = std::snprintf(name, sizeof name, " song_%07zu.mp3", file);
      payload.append(name, static_cast<std::size_t>(length));
      payload += " 00000000000000000000000000000000 4000000 128 44100 240";
    }
    if (!sharer.send(kDirectoryShareType, payload)) return false;
  }
  return true;
}

struct Timed {
  double micros = 0;
  std::size_t rows = 0;
};

// Sends the request and reads to its end frame, counting the row frames; none when the end did
// not come.
std::optional<Timed> timed_rows(LoopbackFrameConnection& client, std::uint16_t type, std::string_view payload,
                                std::uint16_t row_type, std::uint16_t end_type) {
  const auto start = Clock::now();
  if (!client.send(type, payload)) return std::nullopt;
  std::size_t rows = 0;
  while (auto frame = client.next(kAnswerLimit)) {
    if (frame->type == row_type) ++rows;
    if (frame->type == end_type) {
      return Timed{std::chrono::duration<double, std::micro>(Clock::now() - start).count(), rows};
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const auto argument = [&](int at, std::size_t fallback) {
    return korvane::bench_support::count_argument(argc, argv, at, fallback);
  };
  const std::size_t users = argument(1, 10'000);
  const std::size_t files = argument(2, 10'000);
  const std::size_t rounds = argument(3, 10);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  korvane::bench_support::LoadBenchServer server;
  const bool started = server.start(
      "operator-list",
      [](korvane::open_nap_settings::OpenNapSettings& settings) { settings.force_enter.share_settle_secs = 0; },
      store_moderator);
  if (!started) return 1;

  auto watcher = log_in(server.port, "watcher", "watchpass");
  auto sharer = log_in(server.port, kSharer, "pw");
  if (!watcher || !sharer) {
    std::fprintf(stderr, "the Moderator or the sharer did not log in\n");
    server.stop();
    return 1;
  }
  std::vector<std::unique_ptr<LoopbackFrameConnection>> crowd;
  for (std::size_t i = 2; i < users; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%05zu", i);
    crowd.push_back(log_in(server.port, name, "pw"));
    if (!crowd.back()) {
      std::fprintf(stderr, "user %zu did not log in\n", i);
      server.stop();
      return 1;
    }
  }

  // The files are in once a browse lists all of them.
  if (!share_files(*sharer, files)) {
    std::fprintf(stderr, "the sharer's frames were not sent\n");
    server.stop();
    return 1;
  }
  const std::string browsed(kSharer);
  const auto share_start = Clock::now();
  bool ingested = false;
  while (!ingested && Clock::now() - share_start < std::chrono::minutes(10)) {
    auto seen = timed_rows(*watcher, kBrowseType, browsed, kBrowseEntryType, kBrowseEndType);
    ingested = seen && seen->rows >= files;
    if (!ingested) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!ingested) {
    std::fprintf(stderr, "the shared files did not all reach the share database\n");
    server.stop();
    return 1;
  }

  std::vector<double> list_micros;
  std::vector<double> browse_micros;
  std::vector<double> ratios;
  std::size_t listed = 0;
  std::size_t failures = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    auto list = timed_rows(*watcher, kGlobalUserListType, "", kGlobalUserEntryType, kGlobalUserListType);
    auto browse = timed_rows(*watcher, kBrowseType, browsed, kBrowseEntryType, kBrowseEndType);
    if (!list || !browse || browse->micros <= 0) {
      ++failures;
      continue;
    }
    listed = list->rows;
    list_micros.push_back(list->micros);
    browse_micros.push_back(browse->micros);
    ratios.push_back(list->micros / browse->micros);
  }
  server.stop();
  if (ratios.empty()) {
    std::fprintf(stderr, "no round finished\n");
    return 1;
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("%zu users online, %zu files browsed, %zu rounds (%zu failed)\n", users, files, rounds, failures);
  std::printf("global user list (831): median %9.0f us, %zu entries\n", korvane::bench_support::median(list_micros), listed);
  std::printf("reference: browse (211): median %9.0f us\n", korvane::bench_support::median(browse_micros));
  std::printf("ratio list / browse: median %.2f, range %.2f to %.2f\n", korvane::bench_support::median(ratios), *low, *high);
  return failures == 0 ? 0 : 1;
}
