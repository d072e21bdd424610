#pragma once
// A stand-in for the process sampler's live side (its newest-sample channel and its viewers)
// and a realtime service started over it with a holder of live statistics.

#include <chrono>
#include <memory>

#include "admin/console/realtime/realtime_service.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::admin_realtime::testing {

struct FakeSampler {
  FakeSampler() {
    auto [tx, rx] = rt::watch::channel<process_metrics::ProcessSample>(process_metrics::ProcessSample{});
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }
  // A sample with both readings current.
  void publish(double cpu, std::uint64_t memory) {
    process_metrics::ProcessSample sample;
    sample.cpu_percent = {process_metrics::ReadingState::Current, cpu, {}};
    sample.resident_memory_bytes = {process_metrics::ReadingState::Current, memory, {}};
    sample.disk_read_bytes = 1000;
    sample.disk_write_bytes = 2000;
    sample.disk_free_bytes = 5000;
    sample.disk_total_bytes = 9000;
    (void)sender->send(sample);
  }

  std::optional<rt::watch::Sender<process_metrics::ProcessSample>> sender;
  std::optional<rt::watch::Receiver<process_metrics::ProcessSample>> receiver;
  std::shared_ptr<process_metrics::ViewerState> viewers = std::make_shared<process_metrics::ViewerState>();
};

inline std::shared_ptr<RealtimeService> start_over(rt::Runtime& runtime, FakeSampler& sampler,
                                                   std::shared_ptr<kpi_history::LiveStatistics> statistics,
                                                   std::function<rt::Awaitable<LiveFigures>()> figures = {}) {
  RealtimeSources sources;
  sources.statistics = std::move(statistics);
  sources.figures = std::move(figures);
  sources.samples = *sampler.receiver;
  sources.viewers = sampler.viewers;
  sources.wall_seconds = [] { return std::int64_t{1714555805}; };  // 2024-05-01T09:30:05Z
  return rt::block_on(runtime, start_realtime_service(std::move(sources)));
}

// Waits (in real time, at most ten seconds) until the condition holds.
template <class F>
bool eventually(F&& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace korvane::admin_realtime::testing
