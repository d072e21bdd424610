// Bounded queue throughput: the runtime's mpsc queue between tasks on a runtime of two io
// threads, against a plain bounded queue (a mutex, a deque and two condition variables) between
// OS threads, in the same run. One or eight producers, one consumer, 128 slots; items/s counts
// messages.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace {

namespace rt = korvane::rt;

constexpr std::size_t kSlots = 128;
constexpr std::int64_t kMessages = 200'000;

rt::Awaitable<void> produce(rt::mpsc::Sender<std::int64_t> tx, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) (void)co_await tx.send(i);
}

rt::Awaitable<std::int64_t> consume(rt::mpsc::Receiver<std::int64_t> rx) {
  std::int64_t sum = 0;
  while (auto value = co_await rx.recv()) sum += *value;
  co_return sum;
}

void BM_RtMpscBounded(benchmark::State& state) {
  const auto producers = state.range(0);
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  for (auto _ : state) {
    auto [tx, rx] = rt::mpsc::bounded<std::int64_t>(kSlots);
    auto consumer = rt::spawn(runtime, consume(std::move(rx)));
    for (std::int64_t p = 0; p < producers; ++p) rt::spawn(runtime, produce(tx, kMessages / producers));
    { auto last = std::move(tx); }
    benchmark::DoNotOptimize(rt::block_on(runtime, consumer.join()));
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The plain queue: send waits on `not_full`, receive on `not_empty`.
class MutexDequeQueue {
 public:
  void send(std::int64_t value) {
    std::unique_lock lock{mutex_};
    not_full_.wait(lock, [&] { return queue_.size() < kSlots; });
    queue_.push_back(value);
    not_empty_.notify_one();
  }

  bool recv(std::int64_t& value) {
    std::unique_lock lock{mutex_};
    not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return false;
    value = queue_.front();
    queue_.pop_front();
    not_full_.notify_one();
    return true;
  }

  void add_sender() {
    std::lock_guard lock{mutex_};
    ++senders_;
  }

  void drop_sender() {
    std::lock_guard lock{mutex_};
    if (--senders_ == 0) not_empty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::int64_t> queue_;
  int senders_ = 0;
};

void BM_MutexDequeQueue(benchmark::State& state) {
  const auto producers = state.range(0);
  for (auto _ : state) {
    MutexDequeQueue queue;
    for (std::int64_t p = 0; p < producers; ++p) queue.add_sender();
    std::int64_t sum = 0;
    std::thread consumer{[&] {
      std::int64_t value = 0;
      while (queue.recv(value)) sum += value;
    }};
    std::vector<std::thread> threads;
    for (std::int64_t p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (std::int64_t i = 0; i < kMessages / producers; ++i) queue.send(i);
        queue.drop_sender();
      });
    }
    for (auto& t : threads) t.join();
    consumer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_RtMpscBounded)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexDequeQueue)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
