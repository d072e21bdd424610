// Reading a FaceNap configuration file at the 32 MiB file limit, 500,000 distinct keys in one
// section, and looking every key up through the document's index, against cutting the same bytes
// into lines. Both run in one process on one generated file; the goal is at most three times the
// line split's time.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/import/facenap/file_readers/config_file.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "cp932.hpp"

namespace {

constexpr std::size_t kKeys = 500000;

std::string key_name(std::size_t n) {
  std::string digits = std::to_string(n);
  return "Key" + std::string(6 - digits.size(), '0') + digits;
}

// "[Settings]", then 500,000 lines "Key000000=" with a value of ASCII and kana (CP932 テスト)
// that brings the file close to the limit: 67 bytes a line.
const std::string& config_file() {
  static const std::string bytes = [] {
    std::string text = "[Settings]\r\n";
    text.reserve(korvane::facenap::kImportFileLimit);
    const std::string value = "value \x83\x65\x83\x58\x83\x67 " + std::string(42, 'v');  // 55 bytes
    for (std::size_t n = 0; n < kKeys; ++n) text += key_name(n) + "=" + value + "\r\n";
    if (text.size() > korvane::facenap::kImportFileLimit) std::abort();
    return text;
  }();
  return bytes;
}

const std::vector<std::string>& key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    all.reserve(kKeys);
    for (std::size_t n = 0; n < kKeys; ++n) all.push_back(key_name(n));
    return all;
  }();
  return names;
}

void report(benchmark::State& state, std::string_view bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(kKeys + 1), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_ParseAndLookUpEveryKey(benchmark::State& state) {
  const std::string& bytes = config_file();
  const auto& names = key_names();
  for (auto _ : state) {
    auto parsed = korvane::facenap::parse_facenap_config(bytes);
    if (!parsed) std::abort();
    std::size_t found = 0;
    for (const std::string& name : names) {
      found += korvane::facenap::find_config_entry(*parsed, "settings", name) != nullptr ? 1 : 0;
    }
    if (found != kKeys) std::abort();
    benchmark::DoNotOptimize(parsed);
  }
  report(state, bytes);
}

// The reading alone, to tell its share from the lookups'.
void BM_Parse(benchmark::State& state) {
  const std::string& bytes = config_file();
  for (auto _ : state) {
    auto parsed = korvane::facenap::parse_facenap_config(bytes);
    if (!parsed) std::abort();
    benchmark::DoNotOptimize(parsed);
  }
  report(state, bytes);
}

void BM_SplitLines(benchmark::State& state) {
  const std::string_view bytes = config_file();
  for (auto _ : state) {
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) end = bytes.size();
      std::string_view line = bytes.substr(start, end - start);
      benchmark::DoNotOptimize(line);
      ++lines;
      start = end + 1;
    }
    if (lines != kKeys + 1) std::abort();
    benchmark::DoNotOptimize(lines);
  }
  report(state, bytes);
}

// The least that two of the reading's own steps cost, each alone and stripped of every check:
// the strict decode of the whole file into a buffer that is already in memory, and one insert
// and one probe per key in a table of one-cache-line buckets (3 MiB for these keys) under a
// hash of two eight-byte loads. Neither cuts lines, trims, checks duplicates or keeps a
// document; they show how much of the goal's budget the work itself takes on this machine.
void BM_DecodeAlone(benchmark::State& state) {
  const std::string_view bytes = config_file();
  std::string out(bytes.size() * 3, '\0');
  for (auto _ : state) {
    auto written = korvane::encoding::decode_cp932_into(bytes, std::span<char>(out.data(), out.size()));
    if (!written) std::abort();
    benchmark::DoNotOptimize(*written);
  }
  report(state, bytes);
}

struct alignas(64) FloorBucket {
  std::uint8_t tags[16];
  std::uint32_t entries[12];
};

std::uint64_t floor_hash(std::string_view key) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::memcpy(&head, key.data(), std::min<std::size_t>(key.size(), 8));
  if (key.size() > 8) std::memcpy(&tail, key.data() + key.size() - 8, 8);
  const unsigned __int128 mixed = static_cast<unsigned __int128>((head | 0x2020202020202020ULL) ^ 0x9E3779B97F4A7C15ULL) *
                                  ((tail | 0x2020202020202020ULL) ^ 0xC2B2AE3D27D4EB4FULL ^ key.size());
  return static_cast<std::uint64_t>(mixed) ^ static_cast<std::uint64_t>(mixed >> 64);
}

void BM_KeyIndexAlone(benchmark::State& state) {
  const auto& names = key_names();
  std::vector<FloorBucket> table(std::size_t{1} << 16);
  const std::size_t mask = table.size() - 1;
  for (auto _ : state) {
    std::memset(table.data(), 0, table.size() * sizeof(FloorBucket));
    for (std::uint32_t n = 0; n < names.size(); ++n) {
      const std::uint64_t hash = floor_hash(names[n]);
      FloorBucket& bucket = table[hash & mask];
      for (std::size_t slot = 0; slot < 12; ++slot) {
        if (bucket.tags[slot] == 0) {
          bucket.tags[slot] = static_cast<std::uint8_t>(hash >> 56) | 1;
          bucket.entries[slot] = n;
          break;
        }
      }
    }
    std::size_t found = 0;
    for (const std::string& name : names) {
      const std::uint64_t hash = floor_hash(name);
      const FloorBucket& bucket = table[hash & mask];
      const auto tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(hash >> 56) | 1);
      for (std::size_t slot = 0; slot < 12; ++slot) {
        if (bucket.tags[slot] == tag) {
          found += bucket.entries[slot] + 1;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
  report(state, config_file());
}

BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndLookUpEveryKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyIndexAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
