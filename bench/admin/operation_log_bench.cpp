// Recording operation events, the hot path of every login and search: eight threads recording
// through the log (one JSON line each, handed to the file writer thread) against one thread that
// serialises the same line and writes it with fwrite and fflush per line, in the same run; and
// the 99th percentile of one recording while the file writer keeps up and while its queue is full
// (the "p99_ns" counter), as a ratio of the two.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_file.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace {

namespace oplog = korvane::operation_log;

constexpr std::size_t kCapacity = 10000;
constexpr int kPerThread = 20000;

std::filesystem::path scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-oplog-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  return pattern;
}

oplog::LoginAccepted login_event() { return oplog::LoginAccepted{"alice", "nap 1.05", "192.0.2.17"}; }

// A log whose lines go to a real file writer thread in a scratch directory.
struct FileLog {
  FileLog() : dir(scratch_dir()) {
    auto [sender, receiver] = korvane::rt::mpsc::bounded<oplog::OperationLogLine>(kCapacity);
    auto health = std::make_shared<oplog::FileWriterHealth>();
    auto thread = oplog::start_operation_file_writer(std::move(receiver), dir, health);
    if (!thread) abort();
    log = std::make_shared<oplog::OperationLogState>(7, kCapacity, std::move(sender), health, std::nullopt);
    log->keep_file_thread(std::move(*thread));
  }
  ~FileLog() {
    log.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  oplog::OperationLog log;
};

void BM_RecordOnEightThreads(benchmark::State& state) {
  std::uint64_t missed = 0;
  for (auto _ : state) {
    FileLog file;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&file] {
        for (int i = 0; i < kPerThread; ++i) benchmark::DoNotOptimize(oplog::record_operation_event(*file.log, login_event()));
      });
    }
    for (auto& thread : threads) thread.join();
    missed += file.log->file_writer_misses();
  }
  state.SetItemsProcessed(state.iterations() * 8 * kPerThread);
  state.counters["file_misses"] = static_cast<double>(missed) / static_cast<double>(state.iterations());
}

// The reference: one thread, the same line serialised and written with fwrite and fflush.
void BM_ReferenceFwriteFflush(benchmark::State& state) {
  const auto dir = scratch_dir();
  FILE* out = std::fopen((dir / "reference.jsonl").c_str(), "a");
  oplog::PendingOperationEvent body;
  body.timestamp_utc = "2025-03-01T12:00:00.000Z";
  body.message_key = "login.accepted";
  body.actor = "alice";
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8 * kPerThread; ++i) {
      oplog::OperationEvent event{"7:" + std::to_string(++sequence), body};
      event.body.fields["client"] = "nap 1.05";
      event.body.fields["ip"] = "192.0.2.17";
      event.body.fields["username"] = "alice";
      auto line = oplog::write_operation_event_json(event);
      line->push_back('\n');
      std::fwrite(line->data(), 1, line->size(), out);
      std::fflush(out);
    }
  }
  std::fclose(out);
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * 8 * kPerThread);
}

// One recording at a time; the p99 of their durations. Stalled: the file writer's queue is full
// and nobody takes from it, so every line is refused at once.
void BM_RecordLatency(benchmark::State& state) {
  const bool stalled = state.range(0) != 0;
  std::optional<FileLog> file;
  std::optional<korvane::rt::mpsc::Receiver<oplog::OperationLogLine>> parked;
  oplog::OperationLog log;
  if (stalled) {
    auto [sender, receiver] = korvane::rt::mpsc::bounded<oplog::OperationLogLine>(1);
    parked.emplace(std::move(receiver));
    log = std::make_shared<oplog::OperationLogState>(7, kCapacity, std::move(sender), nullptr, std::nullopt);
    (void)oplog::record_operation_event(*log, login_event());  // fills the one slot
  } else {
    file.emplace();
    log = file->log;
  }
  std::vector<std::int64_t> durations;
  durations.reserve(1 << 20);
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(oplog::record_operation_event(*log, login_event()));
    durations.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(durations.begin(), durations.end());
  if (!durations.empty()) {
    state.counters["p99_ns"] = static_cast<double>(durations[durations.size() * 99 / 100]);
  }
  log.reset();
}

BENCHMARK(BM_RecordOnEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceFwriteFflush)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordLatency)->Arg(0)->Arg(1)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
