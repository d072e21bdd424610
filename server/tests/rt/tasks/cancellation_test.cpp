// Every kind of rt wait ends promptly when its task is aborted, while the other side holds on
// (no value sent, no permit freed, the lock kept, the job still running).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rt/sync/async_mutex.hpp"
#include "rt/sync/async_rwlock.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/notify.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/select.hpp"
#include "rt/sync/semaphore.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/task_set.hpp"
#include "rt/tasks/time.hpp"
#include "rt/sync/watch.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::sleep_for_hours;

struct Case {
  std::string name;
  // Starts a task that waits, holding whatever keeps the wait from ending on its own.
  std::function<JoinHandle<void>(Runtime&)> start;
};

std::vector<Case> cases(std::shared_ptr<Gate> job_gate) {
  std::vector<Case> all;
  all.push_back({"mpsc recv", [](Runtime& rt) {
                   auto [tx, rx] = mpsc::bounded<int>(1);
                   return spawn(rt, [](mpsc::Sender<int>, mpsc::Receiver<int> r) -> Awaitable<void> {
                     (void)co_await r.recv();
                   }(std::move(tx), std::move(rx)));
                 }});
  all.push_back({"mpsc send to a full queue", [](Runtime& rt) {
                   auto [tx, rx] = mpsc::bounded<int>(1);
                   (void)tx.try_send(0);
                   return spawn(rt, [](mpsc::Sender<int> s, mpsc::Receiver<int>) -> Awaitable<void> {
                     (void)co_await s.send(1);
                   }(std::move(tx), std::move(rx)));
                 }});
  all.push_back({"mpsc closed", [](Runtime& rt) {
                   auto [tx, rx] = mpsc::unbounded<int>();
                   return spawn(rt, [](mpsc::UnboundedSender<int> s, mpsc::Receiver<int>) -> Awaitable<void> {
                     (void)co_await s.closed();
                   }(std::move(tx), std::move(rx)));
                 }});
  all.push_back({"oneshot recv", [](Runtime& rt) {
                   auto [tx, rx] = oneshot::channel<int>();
                   return spawn(rt, [](oneshot::Sender<int>, oneshot::Receiver<int> r) -> Awaitable<void> {
                     (void)co_await r.recv();
                   }(std::move(tx), std::move(rx)));
                 }});
  all.push_back({"watch changed", [](Runtime& rt) {
                   auto [tx, rx] = watch::channel<int>(0);
                   return spawn(rt, [](watch::Sender<int>, watch::Receiver<int> r) -> Awaitable<void> {
                     (void)co_await r.changed();
                   }(std::move(tx), std::move(rx)));
                 }});
  all.push_back({"notify", [](Runtime& rt) {
                   return spawn(rt, [](std::shared_ptr<Notify> n) -> Awaitable<void> {
                     co_await n->wait();
                   }(std::make_shared<Notify>()));
                 }});
  all.push_back({"semaphore acquire", [](Runtime& rt) {
                   return spawn(rt, [](std::shared_ptr<Semaphore> s) -> Awaitable<void> {
                     (void)co_await s->acquire();
                   }(std::make_shared<Semaphore>(0)));
                 }});
  all.push_back({"async mutex lock", [](Runtime& rt) {
                   auto mutex = std::make_shared<AsyncMutex<int>>(0);
                   auto held = mutex->try_lock();
                   return spawn(rt, [](std::shared_ptr<AsyncMutex<int>> m, AsyncMutex<int>::Guard) -> Awaitable<void> {
                     (void)co_await m->lock();
                   }(mutex, std::move(*held)));
                 }});
  all.push_back({"rwlock write", [](Runtime& rt) {
                   auto lock = std::make_shared<AsyncRwLock<int>>(0);
                   auto reading = lock->try_read();
                   return spawn(rt, [](std::shared_ptr<AsyncRwLock<int>> l, AsyncRwLock<int>::ReadGuard) -> Awaitable<void> {
                     (void)co_await l->write();
                   }(lock, std::move(*reading)));
                 }});
  all.push_back({"rwlock read", [](Runtime& rt) {
                   auto lock = std::make_shared<AsyncRwLock<int>>(0);
                   auto writing = lock->try_write();
                   return spawn(rt, [](std::shared_ptr<AsyncRwLock<int>> l, AsyncRwLock<int>::WriteGuard) -> Awaitable<void> {
                     (void)co_await l->read();
                   }(lock, std::move(*writing)));
                 }});
  all.push_back({"join", [](Runtime& rt) {
                   return spawn(rt, [](JoinHandle<void> h) -> Awaitable<void> {
                     (void)co_await h.join();
                     h.abort();
                   }(spawn(rt, sleep_for_hours())));
                 }});
  all.push_back({"task set join_next", [](Runtime& rt) {
                   return spawn(rt, []() -> Awaitable<void> {
                     TaskSet<void> set;
                     set.spawn(co_await boost::asio::this_coro::executor, sleep_for_hours());
                     (void)co_await set.join_next();
                   }());
                 }});
  all.push_back({"run_blocking on a job that goes on", [job_gate](Runtime& rt) {
                   return spawn(rt, [](std::shared_ptr<Gate> g) -> Awaitable<void> {
                     auto job = [g] { g->wait(); };
                     co_await run_blocking(std::move(job));
                   }(job_gate));
                 }});
  all.push_back({"sleep", [](Runtime& rt) { return spawn(rt, sleep(1h)); }});
  all.push_back({"interval tick", [](Runtime& rt) {
                   return spawn(rt, []() -> Awaitable<void> {
                     Interval interval{1h};
                     (void)co_await interval.tick();
                     (void)co_await interval.tick();
                   }());
                 }});
  all.push_back({"select", [](Runtime& rt) {
                   auto [tx, rx] = mpsc::unbounded<int>();
                   auto [wtx, wrx] = watch::channel<int>(0);
                   return spawn(rt, [](mpsc::UnboundedSender<int>, mpsc::Receiver<int> r, watch::Sender<int>,
                                       watch::Receiver<int> w) -> Awaitable<void> {
                     (void)co_await select_random(r.recv_branch(), w.changed_branch(), sleep_branch(1h));
                   }(std::move(tx), std::move(rx), std::move(wtx), std::move(wrx)));
                 }});
  all.push_back({"timeout", [](Runtime& rt) {
                   auto [tx, rx] = mpsc::unbounded<int>();
                   return spawn(rt, [](mpsc::UnboundedSender<int>, mpsc::Receiver<int> r) -> Awaitable<void> {
                     (void)co_await timeout(1h, r.recv());
                   }(std::move(tx), std::move(rx)));
                 }});
  return all;
}

TEST(CancellationTest, AbortEndsEveryKindOfWaitPromptly) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  auto job_gate = std::make_shared<Gate>();
  for (auto& c : cases(job_gate)) {
    auto handle = c.start(runtime);
    // Long enough for the task to reach its wait, which then must not end by itself.
    block_on(runtime, sleep(20ms));
    EXPECT_FALSE(handle.is_finished()) << c.name;
    const auto aborted_at = Clock::now();
    handle.abort();
    auto outcome = block_on(runtime, handle.join());
    const auto took = Clock::now() - aborted_at;
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_TRUE(outcome.error().is_cancelled()) << c.name;
    // Normally a millisecond or so. Every wait here is an hour long, so any bound far below that
    // shows the abort ended it; a generous one keeps a loaded machine from failing the test.
    EXPECT_LT(took, 10s) << c.name;
  }
  job_gate->open();
}

// A task whose waits always find a value ready still gives up its io thread now and then: the
// other task of that thread runs, and an abort lands while the queue is far from drained.
TEST(CancellationTest, AlwaysReadyWaitsStillYieldAndCanBeAborted) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  auto [tx, rx] = mpsc::unbounded<int>();
  constexpr int kQueued = 2'000'000;
  for (int i = 0; i < kQueued; ++i) ASSERT_TRUE(tx.send(i).has_value());
  auto received = std::make_shared<std::atomic<int>>(0);
  auto hot = spawn(runtime, [](mpsc::Receiver<int> r, std::shared_ptr<std::atomic<int>> count) -> Awaitable<void> {
    while (co_await r.recv()) ++*count;
  }(std::move(rx), received));
  while (received->load() == 0) std::this_thread::yield();
  // Runs on the same, only io thread as the hot task.
  EXPECT_TRUE(block_on(runtime, []() -> Awaitable<bool> { co_return true; }()));
  hot.abort();
  auto outcome = block_on(runtime, hot.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_LT(received->load(), kQueued);
}

}  // namespace
}  // namespace korvane::rt
