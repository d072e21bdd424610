// Reading a FaceNap users file at the 32 MiB file limit, against the least any reader of it
// does: cutting the same bytes into lines and decoding each one strictly from CP932. Both run
// in one process on one generated file; the goal is at most twice the baseline's time.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap/users_file.hpp"
#include "cp932.hpp"

namespace {

// "# version 3", then FaceNap-layout lines until the file limit: a name of kana and digits
// (ユーザ + number, CP932), a password form, level, counts, address, times, bits, points.
const std::string& users_file() {
  static const std::string bytes = [] {
    std::string text = "# version 3\r\n";
    text.reserve(korvane::facenap::kImportFileLimit);
    for (std::uint64_t n = 0;; ++n) {
      std::string line = "\x83\x86\x81\x5b\x83\x55" + std::to_string(n) + " abcdefghijklmnop " +
                         std::to_string(n % 5) + " 12 34 10." + std::to_string(n % 256) + ".0.1 1700000000 " +
                         std::to_string(n % 1024) + " -" + std::to_string(n % 1000) + " 0 0 0\r\n";
      if (text.size() + line.size() > korvane::facenap::kImportFileLimit) break;
      text += line;
    }
    return text;
  }();
  return bytes;
}

// Throughput, and processor time per line (every line but the header is a user).
void report_per_line(benchmark::State& state, std::string_view bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  const auto lines = static_cast<double>(std::count(bytes.begin(), bytes.end(), '\n'));
  state.counters["per_line"] =
      benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseUsersFile(benchmark::State& state) {
  const std::string& bytes = users_file();
  for (auto _ : state) {
    auto parsed = korvane::facenap::parse_facenap_users(bytes);
    if (!parsed || !parsed->issues.empty()) std::abort();
    benchmark::DoNotOptimize(parsed);
  }
  report_per_line(state, bytes);
}

void BM_SplitLinesAndDecode(benchmark::State& state) {
  const std::string_view bytes = users_file();
  for (auto _ : state) {
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) end = bytes.size();
      auto text = korvane::encoding::decode_cp932_text(bytes.substr(start, end - start));
      if (!text) std::abort();
      benchmark::DoNotOptimize(text);
      ++lines;
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  report_per_line(state, bytes);
}

BENCHMARK(BM_SplitLinesAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUsersFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
