// Share ingest: 1,000,000 files from 10,000 sessions of 100 files each, written by the share
// writer's apply step (an admission and the rows of each session's chunk) in transactions of
// 1,000 files, as the writer task batches them. Reports files per second and the database's
// bytes per file after a checkpoint.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/statement.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/writer/apply_share_command.hpp"

namespace {

using namespace korvane;

constexpr std::size_t kIngestSessions = 10'000;
constexpr std::size_t kFilesPerSession = 100;
constexpr std::size_t kSessionsPerBatch = 10;

std::shared_ptr<const share_writer::SpoolChunk> ingest_chunk_of(std::size_t session) {
  std::vector<share_writer::SpoolItem> items;
  items.reserve(kFilesPerSession);
  for (std::size_t file = 0; file < kFilesPerSession; ++file) {
    items.emplace_back(share_writer::AddShare{
        fmt::format("C:\\Music\\Artist {:04}\\Album {:02}\\{:02} - Some Song Title {}.mp3", session % 3000, file / 12,
                    file % 12, session * 131 + file),
        static_cast<std::int64_t>(3'000'000 + file * 1013), share_writer::Mp3Media{192, 44100, 240}, true});
  }
  return std::make_shared<const share_writer::SpoolChunk>(std::move(items));
}

session_registry::SessionHandle ingest_session_of(std::size_t index) {
  session_registry::SessionHandle handle;
  for (std::size_t i = 0; i < 8; ++i) handle.id.bytes[i] = static_cast<std::uint8_t>(index >> (8 * i));
  handle.generation = 1;
  return handle;
}

void BM_ShareIngest(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-ingest-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    auto repository = shares::open_share_repository(dir / "shares.sqlite", shares::share_schema_statements());
    if (!repository) {
      state.SkipWithError("open failed");
      return;
    }
    auto opened = shares::open_share_writer(*repository);
    if (!opened) {
      state.SkipWithError("writer failed");
      return;
    }
    auto writer = std::make_unique<shares::ShareConnection>(std::move(*opened));
    std::vector<std::shared_ptr<const share_writer::SpoolChunk>> chunks;
    for (std::size_t session = 0; session < kIngestSessions; ++session) chunks.push_back(ingest_chunk_of(session));
    share_writer::SessionFileCounts committed;
    share_writer::SessionFileDeltas pending;
    share_writer::ApplyInputs inputs;
    inputs.committed_counts = &committed;
    inputs.pending_deltas = &pending;
    auto& connection = writer->connection();
    state.ResumeTiming();

    for (std::size_t first = 0; first < kIngestSessions; first += kSessionsPerBatch) {
      if (!db::execute_batch(connection, "BEGIN IMMEDIATE")) state.SkipWithError("begin failed");
      for (std::size_t session = first; session < first + kSessionsPerBatch; ++session) {
        auto handle = ingest_session_of(session);
        std::string owner = fmt::format("user{}", session);
        auto admitted = share_writer::apply_share_command(
            connection, share_writer::AdmitShares{handle, owner, chunks[session]}, inputs);
        auto written = share_writer::apply_share_command(
            connection, share_writer::ApplyShares{handle, owner, chunks[session], 0, kFilesPerSession}, inputs);
        if (!admitted || !written) {
          state.SkipWithError("apply failed");
          return;
        }
        committed[handle] = static_cast<std::uint64_t>(admitted->files_delta);
      }
      if (!db::execute_batch(connection, "COMMIT")) state.SkipWithError("commit failed");
    }

    state.PauseTiming();
    (void)db::execute_batch(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
    auto bytes = std::filesystem::file_size(dir / "shares.sqlite");
    state.counters["db_bytes_per_file"] =
        static_cast<double>(bytes) / static_cast<double>(kIngestSessions * kFilesPerSession);
    writer.reset();
    shares::close_share_repository(*repository);
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kIngestSessions * kFilesPerSession), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShareIngest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
