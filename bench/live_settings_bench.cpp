// The per-use settings read on the search path. A search frame as command execution takes it in
// (its decode and the keyword check) followed by the settings read the search makes (the
// block-list share switch of the requester's level and the pause switch), once through the
// full-settings record that a settings save replaces and once through the start-up snapshot
// the context holds; the live read is printed as a ratio to the snapshot read of the same run
// (goal at most 1.02).

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "messages/shares/share.hpp"
#include "settings/control/full_settings_record.hpp"
#include "shares/search/share_command_replies.hpp"
#include "state/context/session_runtime_context.hpp"
#include "time_reporter.hpp"

namespace {

using korvane::open_nap_settings::OpenNapSettings;

const korvane::protocol::WireMessage& search_frame() {
  static const korvane::protocol::WireMessage frame{
      200, korvane::protocol::Bytes::copy_of("FILENAME CONTAINS \"blue moon\" MAX_RESULTS 100 BITRATE \"AT LEAST\" \"128\"")};
  return frame;
}

korvane::runtime_bootstrap::SessionRuntimeContext context_of(bool live) {
  korvane::runtime_bootstrap::SessionRuntimeContext context;
  auto settings = std::make_shared<OpenNapSettings>();
  settings->block_allow_share = true;
  context.settings = std::move(settings);
  if (live) context.full_settings = std::make_shared<korvane::open_nap_settings::FullSettingsRecord>(context.settings);
  return context;
}

// One search: the decode, the keyword check, then the settings read through the context.
bool one_search(const korvane::runtime_bootstrap::SessionRuntimeContext& context) {
  auto decoded = korvane::protocol::parse_share_message(search_frame());
  const auto* parsed = decoded.record();
  if (parsed == nullptr) return false;
  auto usable = korvane::shares::search_has_keywords(*parsed);
  const auto settings = korvane::runtime_bootstrap::current_settings(context);
  return usable && *usable && settings && settings->block_allow_share && !settings->share_search_paused;
}

void run_searches(benchmark::State& state, bool live) {
  const auto context = context_of(live);
  if (!one_search(context)) {
    state.SkipWithError("the search frame did not decode as a usable search");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(one_search(context));
}

void BM_SearchWithStartSnapshot(benchmark::State& state) { run_searches(state, false); }
void BM_SearchWithLiveSettings(benchmark::State& state) { run_searches(state, true); }
// Repeated, and compared by their medians, so that the machine's spells of load weigh less.
BENCHMARK(BM_SearchWithStartSnapshot)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchWithLiveSettings)->Repetitions(9)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto snapshot = medians_.find("BM_SearchWithStartSnapshot");
    const auto live = medians_.find("BM_SearchWithLiveSettings");
    if (snapshot == medians_.end() || live == medians_.end()) return;
    std::printf("\nsearch with the live settings read as a ratio to the start snapshot (medians): %.3f (goal at most 1.02)\n",
                live->second / snapshot->second);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
