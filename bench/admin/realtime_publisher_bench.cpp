// The realtime publisher's own CPU time per published status with 100 metric subscribers over
// the same with one, in the same run (goal: at most 1.1). The publisher runs alone on one
// runtime thread, whose CPU clock is read; the subscribers wait on another runtime and only
// take the newest status, as the event stream and the event socket do. One status is written
// once per publication into one latest-value cell, so a subscriber costs the publisher only
// its wake-up. The subscribers' thread's CPU is reported beside it, to show where the fan-out's
// cost goes.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "admin/console/realtime/realtime_service.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"

namespace {

namespace rt = korvane::rt;
namespace realtime = korvane::admin_realtime;
namespace pm = korvane::process_metrics;

constexpr int kPublications = 400;

double thread_cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

rt::Awaitable<void> watch_statuses(std::shared_ptr<realtime::RealtimeSubscription> subscription,
                                   std::shared_ptr<std::atomic<std::uint64_t>> seen) {
  for (;;) {
    if (!co_await subscription->receiver().changed()) co_return;
    const auto status = subscription->current();
    if (status) seen->fetch_add(1);
  }
}

struct PerPublication {
  double publisher = 0;    // the publisher's thread
  double subscribers = 0;  // the subscribers' thread, for where the fan-out's cost went
};

// The CPU seconds per publication with `subscribers` watching.
PerPublication cpu_seconds(int subscribers) {
  rt::Runtime publisher_runtime{rt::RuntimeOptions{.io_threads = 1}};
  rt::Runtime subscriber_runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto [samples_tx, samples_rx] = rt::watch::channel<pm::ProcessSample>(pm::ProcessSample{});
  auto viewers = std::make_shared<pm::ViewerState>();
  realtime::RealtimeSources sources;
  sources.statistics = std::make_shared<korvane::kpi_history::LiveStatistics>(
      std::make_shared<korvane::observability::ActivityCounters>(), std::chrono::steady_clock::now());
  sources.host_info = pm::HostInfo{"Benchmark CPU", 2400, 1ull << 34};
  sources.samples = samples_rx;
  sources.viewers = viewers;
  auto service = rt::block_on(publisher_runtime, realtime::start_realtime_service(std::move(sources)));
  const pthread_t publisher_thread = rt::block_on(publisher_runtime, []() -> rt::Awaitable<pthread_t> {
    co_return pthread_self();
  }());
  clockid_t clock{};
  pthread_getcpuclockid(publisher_thread, &clock);
  const pthread_t subscriber_thread = rt::block_on(subscriber_runtime, []() -> rt::Awaitable<pthread_t> {
    co_return pthread_self();
  }());
  clockid_t subscriber_clock{};
  pthread_getcpuclockid(subscriber_thread, &subscriber_clock);

  auto seen = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::shared_ptr<realtime::RealtimeSubscription>> subscriptions;
  std::vector<rt::JoinHandle<void>> watchers;
  for (int i = 0; i < subscribers; ++i) {
    auto subscription = std::make_shared<realtime::RealtimeSubscription>(service->subscribe());
    (void)subscription->current();
    subscriptions.push_back(subscription);
    watchers.push_back(rt::spawn(subscriber_runtime, watch_statuses(subscription, seen)));
  }
  while (viewers->count.load() == 0) std::this_thread::yield();

  pm::ProcessSample sample;
  sample.cpu_percent = {pm::ReadingState::Current, 3.5, {}};
  sample.resident_memory_bytes = {pm::ReadingState::Current, 64ull << 20, {}};
  sample.disk_read_bytes = 0;
  sample.disk_write_bytes = 0;
  sample.disk_free_bytes = 1ull << 36;
  sample.disk_total_bytes = 1ull << 38;
  const double begin = thread_cpu_seconds(clock);
  const double subscribers_begin = thread_cpu_seconds(subscriber_clock);
  for (int i = 1; i <= kPublications; ++i) {
    *sample.disk_read_bytes += 4096;
    (void)samples_tx.send(sample);
    // Every subscriber has seen this status before the next sample: none is skipped.
    const auto wanted = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(subscribers);
    while (seen->load() < wanted) std::this_thread::yield();
  }
  const double spent = thread_cpu_seconds(clock) - begin;
  const double subscribers_spent = thread_cpu_seconds(subscriber_clock) - subscribers_begin;
  rt::block_on(publisher_runtime, service->stop());
  for (auto& watcher : watchers) (void)rt::block_on(subscriber_runtime, watcher.join());
  return {spent / kPublications, subscribers_spent / kPublications};
}

void BM_PublisherCpuHundredOverOneSubscriber(benchmark::State& state) {
  PerPublication one;
  PerPublication hundred;
  for (auto _ : state) {
    const PerPublication with_one = cpu_seconds(1);
    const PerPublication with_hundred = cpu_seconds(100);
    one.publisher += with_one.publisher;
    one.subscribers += with_one.subscribers;
    hundred.publisher += with_hundred.publisher;
    hundred.subscribers += with_hundred.subscribers;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["publisher_us_one"] = one.publisher / runs * 1e6;
  state.counters["publisher_us_hundred"] = hundred.publisher / runs * 1e6;
  state.counters["hundred_over_one"] = hundred.publisher / one.publisher;
  state.counters["subscribers_us_one"] = one.subscribers / runs * 1e6;
  state.counters["subscribers_us_hundred"] = hundred.subscribers / runs * 1e6;
}

}  // namespace

BENCHMARK(BM_PublisherCpuHundredOverOneSubscriber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
