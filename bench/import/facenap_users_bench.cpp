// Reading a FaceNap users file at the 32 MiB file limit, against the least any reader of it
// does: cutting the same bytes into lines and decoding each one strictly from CP932. Both run
// in one process on one generated file; the goal is at most twice the baseline's time
// (BM_SplitLinesAndDecode).

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/import/facenap/facenap_fields.hpp"
#include "app/import/facenap/file_readers/users_file.hpp"
#include "app/import/facenap/first_seen_keys.hpp"
#include "huge_pages.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap/keyed_hash.hpp"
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

// The parts of the work that any reader giving this result does, each timed alone over the same
// file as the present reader does it (what a row does not time is prepared once, outside the
// timing): their sum beside twice the baseline tells how far a result of this shape can go.

// Every line's fields, split as the reader splits them (the rest of the file readable past the
// line), the line search included; nothing decoded.
void BM_FloorSplitEveryLine(benchmark::State& state) {
  const std::string_view bytes = users_file();
  std::vector<std::string_view> fields;
  for (auto _ : state) {
    decode_each_line(bytes, [&](std::string_view line) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      const auto readable = static_cast<std::size_t>(bytes.data() + bytes.size() - line.data());
      korvane::facenap::split_facenap_fields_into(line, readable, fields);
      benchmark::DoNotOptimize(fields.data());
    });
  }
  report_per_line(state, bytes);
}

// The fields the reader reads of every user line (after the header), split once for the rows
// below and kept as places in the file, one line's after the other: the name, the level, the
// two counts, the address, the last-seen time, the state bits and the points.
constexpr std::array<std::size_t, 8> kReadFields{0, 2, 3, 4, 5, 6, 7, 8};
struct FieldPlace {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};
const std::vector<FieldPlace>& user_fields() {
  static const auto places = [] {
    const std::string_view bytes = users_file();
    std::vector<FieldPlace> kept;
    decode_each_line(bytes, [&](std::string_view line) {
      if (line.starts_with('#')) return;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const auto fields = korvane::facenap::split_facenap_fields(line);
      for (const std::size_t field : kReadFields) {
        kept.push_back(FieldPlace{static_cast<std::uint32_t>(fields[field].data() - bytes.data()),
                                  static_cast<std::uint32_t>(fields[field].size())});
      }
    });
    return kept;
  }();
  return places;
}
std::size_t user_count() { return user_fields().size() / kReadFields.size(); }
std::string_view field_text(const FieldPlace& place) {
  return std::string_view(users_file()).substr(place.offset, place.size);
}

// Every name decoded onto the end of one store made as large as the file, as the reader keeps them.
void BM_FloorNamesDecoded(benchmark::State& state) {
  const std::string_view bytes = users_file();
  const auto& lines = user_fields();
  for (auto _ : state) {
    std::string store;
    store.reserve(bytes.size());
    korvane::os_memory::advise_huge_pages(store.data(), store.capacity());
    for (std::size_t user = 0; user < lines.size(); user += kReadFields.size()) {
      const std::string_view name = field_text(lines[user]);
      const std::size_t kept = store.size();
      store.resize_and_overwrite(kept + name.size() * 3, [&](char* data, std::size_t size) {
        const auto written = korvane::encoding::decode_cp932_into(name, std::span<char>(data + kept, size - kept));
        if (!written) std::abort();
        return kept + *written;
      });
    }
    benchmark::DoNotOptimize(store.data());
  }
  report_per_line(state, bytes);
}

// One record for every user written into fresh memory, as the reader's result holds them.
void BM_FloorRecordsWritten(benchmark::State& state) {
  const std::string_view bytes = users_file();
  const std::size_t users = user_count();
  for (auto _ : state) {
    std::vector<korvane::facenap::FaceNapUserRecord> records;
    records.reserve(users);
    korvane::os_memory::advise_huge_pages(records.data(), records.capacity() * sizeof(korvane::facenap::FaceNapUserRecord));
    for (std::size_t i = 0; i < users; ++i) {
      auto& record = records.emplace_back();
      record.downloads = i;
      record.uploads = i;
      record.last_seen = i;
      record.points_value = static_cast<std::int64_t>(i);
      record.name = korvane::facenap::TextSpan{static_cast<std::uint32_t>(i), 12};
      record.line = static_cast<std::uint32_t>(i);
      record.level = 1;
    }
    benchmark::DoNotOptimize(records.data());
  }
  report_per_line(state, bytes);
}

// The level, the four counts, the address and the points of every user, from fields split before.
void BM_FloorCountsAndAddress(benchmark::State& state) {
  const std::string_view bytes = users_file();
  const auto& lines = user_fields();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t user = 0; user < lines.size(); user += kReadFields.size()) {
      const FieldPlace* fields = &lines[user];
      for (const std::size_t field : {1, 2, 3, 5, 6}) sum += korvane::facenap::parse_count_field(field_text(fields[field])).value_or(1);
      sum += korvane::facenap::parse_canonical_ipv4(field_text(fields[4])).value_or(korvane::facenap::Ipv4Octets{})[3];
      sum += static_cast<std::uint64_t>(korvane::facenap::parse_signed_decimal(field_text(fields[7])).value_or(1));
    }
    benchmark::DoNotOptimize(sum);
  }
  report_per_line(state, bytes);
}

// The duplicate check of every name, decoded before: its keyed hash, its entry, and the check of
// all of them at the end.
void BM_FloorDuplicateCheck(benchmark::State& state) {
  const std::string_view bytes = users_file();
  static const auto names = [] {
    std::vector<std::string> decoded;
    const auto& lines = user_fields();
    for (std::size_t user = 0; user < lines.size(); user += kReadFields.size()) {
      decoded.push_back(*korvane::encoding::decode_cp932_text(field_text(lines[user])));
    }
    return decoded;
  }();
  const korvane::facenap::KeyedHash hash;
  for (auto _ : state) {
    korvane::facenap::FirstSeenKeys keys;
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) keys.add(static_cast<std::uint32_t>(hash(names[i])), static_cast<std::uint32_t>(i));
    const auto duplicates = keys.duplicates([&](std::uint32_t a, std::uint32_t b) { return names[a] == names[b]; });
    if (!duplicates.empty()) std::abort();
  }
  report_per_line(state, bytes);
}

BENCHMARK(BM_SplitLinesAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLinesAndDecodeInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUsersFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSplitEveryLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorNamesDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorRecordsWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCountsAndAddress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorDuplicateCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
