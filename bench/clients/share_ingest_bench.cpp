// Share ingest: 1,000,000 files from 10,000 sessions of 100 files each, written by the share
// writer's apply step (an admission and the rows of each session's chunk) in transactions of
// 1,000 files, as the writer task batches them. Reports files per second and the database's
// bytes per file after a checkpoint, then times three searches on the full database (no match,
// one match, every file matching with a page of 500), each as the plain statement and as the
// statement narrowed by the keyword index.
//
// The reference, timed in the same run: the same million names and sizes inserted into one plain
// table of a database opened with the same pragmas, through one kept prepared statement, in
// transactions of the same size.
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/db/statement.hpp"
#include "shares/repository/share_keyword_index.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/writer/apply_share_command.hpp"

namespace {

using namespace korvane;

constexpr std::size_t kIngestSessions = 10'000;
constexpr std::size_t kFilesPerSession = 100;
constexpr std::size_t kSessionsPerBatch = 10;

std::string ingest_name_of(std::size_t session, std::size_t file) {
  return fmt::format("C:\\Music\\Artist {:04}\\Album {:02}\\{:02} - Some Song Title {}.mp3", session % 3000, file / 12,
                     file % 12, session * 131 + file);
}

std::int64_t ingest_size_of(std::size_t file) { return static_cast<std::int64_t>(3'000'000 + file * 1013); }

std::shared_ptr<const share_writer::SpoolChunk> ingest_chunk_of(std::size_t session) {
  std::vector<share_writer::SpoolItem> items;
  items.reserve(kFilesPerSession);
  for (std::size_t file = 0; file < kFilesPerSession; ++file) {
    items.emplace_back(share_writer::AddShare{ingest_name_of(session, file), ingest_size_of(file),
                                              share_writer::Mp3Media{192, 44100, 240}, true});
  }
  return std::make_shared<const share_writer::SpoolChunk>(std::move(items));
}

std::filesystem::path ingest_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-ingest-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// The full-width spelling of an ASCII keyword (letters lowered or raised first), as the search
// adds it beside the keyword itself.
std::string ingest_full_width(std::string_view keyword, bool upper) {
  std::string out;
  for (char c : keyword) {
    char folded = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                        : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::isalnum(static_cast<unsigned char>(folded))) {
      char32_t wide = static_cast<char32_t>(folded) + 0xFEE0;
      out += static_cast<char>(0xE0 | (wide >> 12));
      out += static_cast<char>(0x80 | ((wide >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (wide & 0x3F));
    } else {
      out += folded;
    }
  }
  return out;
}

// Milliseconds for one page of a search for one keyword, plain or narrowed, on a pooled reader.
double ingest_search_millis(const shares::ShareRepository& repository, std::string_view keyword, bool narrowed,
                            std::size_t& rows) {
  const auto& schema = repository.schema();
  std::string exact = schema.search_base() +
                      " AND s.created_sequence>?3 AND s.media_class=0 AND NOT (s.bitrate IS ?4 AND s.frequency IS ?5) "
                      "AND (s.filename LIKE ?6 ESCAPE '\\' OR s.filename LIKE ?7 ESCAPE '\\' OR s.filename LIKE ?8 "
                      "ESCAPE '\\') ORDER BY s.created_sequence LIMIT ?9";
  std::vector<std::string> spellings{std::string(keyword), ingest_full_width(keyword, false),
                                     ingest_full_width(keyword, true)};
  std::vector<shares::KeywordSpellings> groups{spellings};
  auto match = shares::share_keyword_match(groups);
  std::string sql = exact;
  if (narrowed) {
    auto narrowed_sql = match ? shares::narrow_share_search(schema, exact, 10) : std::nullopt;
    if (!narrowed_sql) return -1;
    sql = *narrowed_sql;
  }
  auto reader = shares::open_share_reader(repository);
  if (!reader) return -1;
  std::vector<std::string> patterns;
  for (const auto& spelling : spellings) patterns.push_back("%" + spelling + "%");
  static const std::uint8_t kNobody[] = {'n', 'o', 'b', 'o', 'd', 'y'};
  std::vector<db::SqlValue> values{std::int64_t{kIngestSessions * kFilesPerSession}, db::BlobView{kNobody},
                                   std::int64_t{0}, std::int64_t{24}, std::int64_t{16000}, patterns[0], patterns[1],
                                   patterns[2], std::int64_t{500}};
  if (narrowed) values.emplace_back(*match);
  auto started = std::chrono::steady_clock::now();
  auto stmt = reader->connection().statement(sql);
  if (!stmt) return -1;
  if (!db::detail::bind_values(reader->connection(), stmt->get(), values)) return -1;
  rows = 0;
  for (;;) {
    auto has_row = db::detail::step(reader->connection(), stmt->get());
    if (!has_row) return -1;
    if (!*has_row) break;
    ++rows;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Times the searches and reports each as a counter; a failed search reports -1.
void report_ingest_searches(benchmark::State& state, const shares::ShareRepository& repository) {
  struct Probe {
    const char* name;
    std::string_view keyword;
  };
  for (auto probe : {Probe{"no_match", "zzqqxx"}, Probe{"one_match", "title 424242"}, Probe{"all_match", "some song"}}) {
    for (bool narrowed : {false, true}) {
      std::size_t rows = 0;
      // The second run reads from a warm cache, as searches on a busy server do.
      (void)ingest_search_millis(repository, probe.keyword, narrowed, rows);
      double millis = ingest_search_millis(repository, probe.keyword, narrowed, rows);
      state.counters[fmt::format("{}_{}_ms", probe.name, narrowed ? "narrowed" : "plain")] = millis;
      state.counters[fmt::format("{}_{}_rows", probe.name, narrowed ? "narrowed" : "plain")] =
          static_cast<double>(rows);
    }
  }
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
    std::filesystem::path dir = ingest_temp_dir();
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
    inputs.name_filter = &repository->name_filter();  // as the writer task marks every inserted name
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
    report_ingest_searches(state, *repository);
    shares::close_share_repository(*repository);
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kIngestSessions * kFilesPerSession), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShareIngest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The reference: the same names and sizes into one plain table, same pragmas and transactions.
void BM_ShareIngestReference(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path dir = ingest_temp_dir();
    auto opened = db::open_connection(dir / "plain.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened ||
        !db::execute_batch(*opened,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-2147483647; PRAGMA "
                           "mmap_size=9223372036854775807; CREATE TABLE plain (id INTEGER PRIMARY KEY, name TEXT NOT "
                           "NULL, size INTEGER NOT NULL)")) {
      state.SkipWithError("open failed");
      return;
    }
    db::Connection connection = std::move(*opened);
    std::vector<std::string> names;
    names.reserve(kIngestSessions * kFilesPerSession);
    for (std::size_t session = 0; session < kIngestSessions; ++session) {
      for (std::size_t file = 0; file < kFilesPerSession; ++file) names.push_back(ingest_name_of(session, file));
    }
    state.ResumeTiming();

    constexpr std::string_view kInsertPlainSql = "INSERT INTO plain (name, size) VALUES (?1, ?2)";
    constexpr std::size_t kPerTransaction = kSessionsPerBatch * kFilesPerSession;
    for (std::size_t first = 0; first < names.size(); first += kPerTransaction) {
      if (!db::execute_batch(connection, "BEGIN IMMEDIATE")) state.SkipWithError("begin failed");
      for (std::size_t index = first; index < first + kPerTransaction; ++index) {
        if (!db::execute_statement(connection, kInsertPlainSql,
                                   {db::SqlValue(names[index]), db::SqlValue(ingest_size_of(index % kFilesPerSession))})) {
          state.SkipWithError("insert failed");
          return;
        }
      }
      if (!db::execute_batch(connection, "COMMIT")) state.SkipWithError("commit failed");
    }

    state.PauseTiming();
    connection = db::Connection();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kIngestSessions * kFilesPerSession), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShareIngestReference)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
