// The metric history's read and the process sampler, each against a reference in the same run:
// the "90d" series over ninety days of fully rolled-up buckets against one plain SELECT of the
// same rows through the same connection (goal at most 1.3), and one sample of the process
// against one bare read of /proc/self/stat and /proc/self/statm (goal at most 2).

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "state/observability/metric_store/metric_buckets.hpp"
#include "state/observability/process_metrics/proc_readers.hpp"
#include "state/observability/process_metrics/process_sampling.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "time_reporter.hpp"

namespace {

namespace metrics = korvane::metrics;
namespace db = korvane::db;

constexpr std::int64_t kNow = 1'700'006'400;  // a multiple of 7200

// A main.sqlite holding what ninety days leave once maintenance has caught up: two-hour buckets
// past thirty days, half-hours past seven, five minutes past one, minutes in the last day.
struct History {
  History() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-metrics-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    dir = pattern;
    auto opened = db::schema::open_main_database(dir / "main.sqlite");
    if (!opened) abort();
    auto connected = db::configure_connection(*opened);
    if (!connected) abort();
    connection.emplace(std::move(*connected));
    const auto bounds = metrics::rollup_boundaries(kNow);
    if (!db::execute_batch(*connection, "BEGIN")) abort();
    const auto plant = [&](std::int64_t from, std::int64_t to, std::int64_t width) {
      for (std::int64_t start = (from + width - 1) / width * width; start + width <= to; start += width) {
        const std::string sql =
            "INSERT INTO metric_buckets (bucket_start_utc, bucket_width_seconds, cpu_average, cpu_maximum, "
            "memory_average, memory_maximum, sample_count) VALUES (" +
            std::to_string(start) + "," + std::to_string(width) + ",3.5,7.25,1048576.0,2097152," +
            std::to_string(width / 60) + ")";
        if (!db::execute_batch(*connection, sql)) abort();
        ++rows;
      }
    };
    plant(kNow - 90 * 86400, bounds->two_hour, 7200);
    plant(bounds->two_hour, bounds->half_hour, 1800);
    plant(bounds->half_hour, bounds->five_minute, 300);
    plant(bounds->five_minute, kNow, 60);
    if (!db::execute_batch(*connection, "COMMIT")) abort();
  }
  ~History() {
    connection.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::optional<db::Connection> connection;
  std::size_t rows = 0;
};

History& history() {
  static History shared;
  return shared;
}

void BM_QuarterSeries(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    auto points = metrics::load_metric_series(*h.connection, metrics::StatisticsRange::Quarter, kNow, 90);
    if (!points || points->size() != h.rows) state.SkipWithError("series failed");
    benchmark::DoNotOptimize(points);
  }
}
BENCHMARK(BM_QuarterSeries)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same rows by one SELECT, read column by column into the same points.
void BM_RawSelectOfTheSameRows(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    auto statement = h.connection->statement(
        "SELECT bucket_start_utc,bucket_width_seconds,cpu_average,cpu_maximum,memory_average,memory_maximum,"
        "sample_count FROM metric_buckets WHERE bucket_start_utc>=?1 ORDER BY bucket_start_utc");
    if (!statement) state.SkipWithError("prepare failed");
    sqlite3_stmt* stmt = statement->get();
    sqlite3_bind_int64(stmt, 1, kNow - 90 * 86400);
    std::vector<metrics::MetricPoint> points;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      points.push_back(metrics::MetricPoint{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                                            sqlite3_column_double(stmt, 2), sqlite3_column_double(stmt, 3),
                                            sqlite3_column_double(stmt, 4),
                                            static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 5)),
                                            static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 6))});
    }
    if (points.size() != h.rows) state.SkipWithError("select failed");
    benchmark::DoNotOptimize(points);
  }
}
BENCHMARK(BM_RawSelectOfTheSameRows)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SamplerPass(benchmark::State& state) {
  korvane::process_metrics::ProcSampleSource source(std::filesystem::temp_directory_path());
  for (auto _ : state) {
    auto sample = source.sample(std::chrono::system_clock::now());
    if (!sample) state.SkipWithError("sample failed");
    benchmark::DoNotOptimize(sample);
  }
}
BENCHMARK(BM_SamplerPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareProcReads(benchmark::State& state) {
  for (auto _ : state) {
    auto stat = korvane::process_metrics::read_small_file("/proc/self/stat");
    auto statm = korvane::process_metrics::read_small_file("/proc/self/statm");
    if (!stat || !statm) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(stat);
    benchmark::DoNotOptimize(statm);
  }
}
BENCHMARK(BM_BareProcReads)->Unit(benchmark::kMicrosecond)->UseRealTime();

class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double series = time_ratio("BM_QuarterSeries/real_time", "BM_RawSelectOfTheSameRows/real_time");
    const double sampler = time_ratio("BM_SamplerPass/real_time", "BM_BareProcReads/real_time");
    std::printf("\n90d series against a raw SELECT of the same %zu rows: ratio %.2f (goal at most 1.3)\n",
                history().rows, series);
    std::printf("one sampler pass against a bare read of stat and statm: ratio %.2f (goal at most 2)\n", sampler);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
