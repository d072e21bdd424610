// Sorting the online-user page by "ip": 100,000 rows with compare_online_users beside std::sort of
// the same 100,000 address texts with the plain string order, in one run; the table at the end
// gives the rows' time as a ratio to the texts' (goal: at most 1.5). The sort rows point into
// fields of rows the page owns, as the page builds them. Each iteration sorts a fresh copy of the
// same shuffled input; the copy is not timed.

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "admin/operations/management/lists/online_sort.hpp"
#include "time_reporter.hpp"

namespace {

namespace management = korvane::admin_management;

constexpr std::size_t kRows = 100'000;

std::vector<std::string> addresses() {
  std::mt19937 random(20261219);
  std::uniform_int_distribution<int> octet(0, 255);
  std::vector<std::string> out;
  out.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    out.push_back(std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
                  std::to_string(octet(random)) + "." + std::to_string(octet(random)));
  }
  return out;
}

// The page's own rows, which the sort rows' fields view.
struct OwnedRow {
  std::string name;
  std::string level_name = "User";
  std::string speed = "Cable";
  std::uint64_t shared = 0;
  std::string server = "hub.example";
  std::string software = "nap 1.0";
  std::string ip;
};

std::vector<OwnedRow> owned_rows(const std::vector<std::string>& ips) {
  std::vector<OwnedRow> rows(ips.size());
  for (std::size_t i = 0; i < ips.size(); ++i) {
    rows[i].name = "user-" + std::to_string(i);
    rows[i].shared = i % 500;
    rows[i].ip = ips[i];
  }
  return rows;
}

// The fields the page reads from its rows, and the sort rows over them.
std::vector<management::OnlineUserFields> fields_of(const std::vector<OwnedRow>& owned) {
  std::vector<management::OnlineUserFields> fields;
  fields.reserve(owned.size());
  for (const OwnedRow& r : owned) {
    fields.push_back({r.name, r.level_name, r.speed, r.shared, r.server, r.software, r.ip});
  }
  return fields;
}

void BM_SortAddressTexts(benchmark::State& state) {
  const std::vector<std::string> input = addresses();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> work = input;
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_SortOnlineRowsByIp(benchmark::State& state) {
  const std::vector<OwnedRow> owned = owned_rows(addresses());
  const std::vector<management::OnlineUserFields> fields = fields_of(owned);
  const std::vector<management::OnlineUserSortRow> input(fields.begin(), fields.end());
  const management::OnlineSort sort{management::OnlineSortKey::Ip, management::SortDirection::Ascending};
  const management::LevelRanks ranks = {{"User", 1}};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<management::OnlineUserSortRow> work = input;
    state.ResumeTiming();
    std::sort(work.begin(), work.end(), [&](const auto& a, const auto& b) {
      return management::compare_online_users(sort, ranks, a, b);
    });
    benchmark::DoNotOptimize(work.data());
  }
}


class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = seconds_.find("BM_SortAddressTexts");
    const auto rows = seconds_.find("BM_SortOnlineRowsByIp");
    if (base == seconds_.end() || rows == seconds_.end()) return;
    std::printf("\n100,000 rows by ip over 100,000 address texts: %.2f x (goal at most 1.5)\n",
                rows->second / base->second);
  }
};

}  // namespace

BENCHMARK(BM_SortAddressTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortOnlineRowsByIp)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
