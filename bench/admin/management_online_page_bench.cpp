// One page of 500 rows of the administrator's online list at 50,000 sessions, beside a plain
// copy of the registry's ordered index (every published presence row) in the same run; the table
// at the end gives the page's time as a ratio to the copy's (goal: at most 3). The first page, a
// page from the middle of the list (a cursor position) and a sorted page (every user copied and
// ordered by speed) are each measured.

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "admin/operations/management/lists/online_page.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "state/session_registry/session_registry.hpp"
#include "time_reporter.hpp"

namespace {

namespace management = korvane::admin_management;
namespace registry = korvane::session_registry;

constexpr int kSessions = 50'000;

std::shared_ptr<registry::SessionRegistry> online_registry() {
  static std::shared_ptr<registry::SessionRegistry> made = [] {
    auto made = registry::SessionRegistry::create();
    for (int i = 0; i < kSessions; ++i) {
      registry::SessionId id;
      id.bytes[0] = 0x20;
      id.bytes[13] = static_cast<std::uint8_t>(i >> 16);
      id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
      id.bytes[15] = static_cast<std::uint8_t>(i);
      registry::CommittedIdentity identity;
      identity.display_name = "User" + std::to_string(i);
      identity.name_key = "user" + std::to_string(i);
      identity.secondary_text = "bench-client 1.0";
      identity.link_speed = static_cast<std::uint8_t>(i % 11);
      identity.ipv4_field = {1, 10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                             static_cast<std::uint8_t>(i)};
      auto handle = made->reserve_session(identity.name_key, id);
      if (!handle) std::abort();
      registry::CommitRequest commit{.egress = registry::create_client_egress(6400).egress,
                                     .identity = std::move(identity)};
      if (!made->commit_session(*handle, std::move(commit))) std::abort();
    }
    return made;
  }();
  return made;
}

void BM_CopyOrderedIndex(benchmark::State& state) {
  const auto registry = online_registry();
  for (auto _ : state) {
    auto rows = registry->published_presence_rows();
    if (!rows || rows->size() != static_cast<std::size_t>(kSessions)) std::abort();
    benchmark::DoNotOptimize(rows->data());
  }
}

void read_page(benchmark::State& state, const management::ListRequest& request) {
  const auto registry = online_registry();
  for (auto _ : state) {
    auto page = management::read_online_users_page(*registry, request, "bench.example",
                                                   korvane::open_nap_settings::kBuiltInLevelNames);
    if (!page || page->rows.size() != 500) std::abort();
    benchmark::DoNotOptimize(page->rows.data());
  }
}

void BM_FirstPage(benchmark::State& state) {
  management::ListRequest request;
  request.limit = 500;
  read_page(state, request);
}

void BM_MiddlePage(benchmark::State& state) {
  management::ListRequest request;
  request.limit = 500;
  request.cursor_position = std::string("user5") + '\0';
  read_page(state, request);
}

void BM_SortedPage(benchmark::State& state) {
  management::ListRequest request;
  request.limit = 500;
  request.sort = management::ListSort{"speed", management::ListDirection::Ascending};
  read_page(state, request);
}

class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nOne page of 500 rows at 50,000 sessions over one copy of the ordered index:\n");
    for (const char* name : {"BM_FirstPage", "BM_MiddlePage", "BM_SortedPage"}) {
      std::printf("  %-14s %.2f x (goal at most 3)\n", name, time_ratio(name, "BM_CopyOrderedIndex"));
    }
  }
};

}  // namespace

BENCHMARK(BM_CopyOrderedIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiddlePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedPage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
