// Reading a FaceNap users file at the 32 MiB file limit, against the least any reader of it
// does: cutting the same bytes into lines and decoding each one strictly from CP932. Both run
// in one process on one generated file; the goal is at most twice the baseline's time
// (BM_SplitLinesAndDecode).

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap/file_readers/users_file.hpp"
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

// Throughput, and processor time per line (every line but the header is a user). The label is
// where the CP932 decoder's code lies within its 4 KiB page: on this machine the baseline takes
// about a third longer at some places than at others (its decoder and the C library's allocator,
// whose code is page-aligned, then slow each other down), and any change to the program's code
// can move it, so two builds' baselines compare only at the same place.
void report_per_line(benchmark::State& state, std::string_view bytes) {
  const auto decoder = reinterpret_cast<std::uintptr_t>(&korvane::encoding::decode_cp932_text);
  std::array<char, 4> offset{};
  std::to_chars(offset.data(), offset.data() + offset.size(), decoder % 4096, 16);
  state.SetLabel(std::string("decoder at page offset 0x") + offset.data());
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

// Cuts the bytes into lines at each LF and hands each line, without its LF, to `decode`.
template <class Decode>
void decode_each_line(std::string_view bytes, Decode&& decode) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    decode(bytes.substr(start, end - start));
    ++lines;
    start = end + 1;
  }
  benchmark::DoNotOptimize(lines);
}

// The baseline: each line decoded into a new string, as a caller of the decoder gets it.
void BM_SplitLinesAndDecode(benchmark::State& state) {
  const std::string_view bytes = users_file();
  for (auto _ : state) {
    decode_each_line(bytes, [](std::string_view line) {
      auto text = korvane::encoding::decode_cp932_text(line);
      if (!text) std::abort();
      benchmark::DoNotOptimize(text);
    });
  }
  report_per_line(state, bytes);
}

// The same decoding of every line into one reused buffer instead: the baseline without its
// allocation per line. Its time stays put from build to build where the baseline's moves by up
// to a third with where the linker puts the code (docs/benchmarks.md), so it is the steadier
// yardstick when two builds' parses are compared.
void BM_SplitLinesAndDecodeInPlace(benchmark::State& state) {
  const std::string_view bytes = users_file();
  std::string buffer;
  for (auto _ : state) {
    decode_each_line(bytes, [&](std::string_view line) {
      if (buffer.size() < line.size() * 3) buffer.resize(line.size() * 3);
      const auto written = korvane::encoding::decode_cp932_into(line, buffer);
      if (!written) std::abort();
      benchmark::DoNotOptimize(buffer.data());
      benchmark::DoNotOptimize(*written);
    });
  }
  report_per_line(state, bytes);
}

BENCHMARK(BM_SplitLinesAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLinesAndDecodeInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUsersFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
