#include "rt/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <sched.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/processors.hpp"
#include "rt/runtime/shared_context.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/select.hpp"
#include "rt/sync/semaphore.hpp"
#include "rt/tasks/task_set.hpp"
#include "rt/runtime/thread_name.hpp"
#include "rt/tasks/time.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;
using testing::Gate;
using testing::kPatience;
using testing::sleep_for_hours;

TEST(RuntimeTest, IoThreadsAreCountedNamedAndMarked) {
  Runtime runtime{RuntimeOptions{.io_threads = 3, .thread_name = "korvane-test-io-thread"}};
  EXPECT_EQ(runtime.io_thread_count(), 3u);
  EXPECT_FALSE(is_io_thread());
  auto seen = block_on(runtime, []() -> Awaitable<std::pair<bool, std::string>> {
    co_return std::pair{is_io_thread(), current_thread_name()};
  }());
  EXPECT_TRUE(seen.first);
  EXPECT_EQ(seen.second, "korvane-test-io-thread");
}

TEST(RuntimeTest, DefaultsToOneIoThreadAndOneConnectionContextPerUsableProcessor) {
  Runtime runtime{RuntimeOptions{.connection_contexts = true}};
  EXPECT_EQ(runtime.io_thread_count(), usable_processors());
  EXPECT_EQ(runtime.connection_context_count(), usable_processors());
}

// A process confined to one processor (taskset, a container's cpuset) counts one, however many
// processors the machine has; the blocking pool, the allocator's arenas, the main context's io
// threads and the connection contexts are sized by it.
TEST(RuntimeTest, ConfinedToOneProcessorCountsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(2);
        if (usable_processors() != 1) std::_Exit(1);
        Runtime runtime{RuntimeOptions{.connection_contexts = true}};
        if (runtime.io_thread_count() != 1) std::_Exit(3);
        if (runtime.connection_context_count() != 1) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeTest, StopThenJoinReturnsWithTasksStillSuspended) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  auto sleeper = spawn(runtime, sleep_for_hours());
  runtime.stop();
  runtime.join();
  EXPECT_FALSE(sleeper.is_finished());
}

// A sleeping task that holds `token` in its frame for as long as the frame lives.
Awaitable<void> sleep_holding(std::shared_ptr<int> token) {
  co_await sleep_for_hours();
  (void)token;
}

// Tearing the runtime down with work in flight: a task parked on a blocking job that is still
// running, a task joining a sleeper, a task set, and tasks parked on rt waits. The teardown waits
// for the running job and destroys every suspended task's frame; nothing may hang, leak or touch
// freed memory (the sanitizers watch).
TEST(RuntimeTest, TeardownWithWorkInFlight) {
  auto release = std::make_shared<Gate>();
  auto job_done = std::make_shared<std::atomic<bool>>(false);
  auto frames = std::make_shared<int>(0);  // a copy lives in every task frame below
  std::promise<void> started;
  auto job_started = started.get_future();
  {
    Runtime runtime{RuntimeOptions{.io_threads = 2}};
    auto on_job = spawn(runtime, [](std::shared_ptr<Gate> g, std::promise<void> s,
                                    std::shared_ptr<std::atomic<bool>> done,
                                    std::shared_ptr<int>) -> Awaitable<int> {
      auto job = [g, s = std::move(s), done]() mutable {
        s.set_value();
        g->wait();
        done->store(true);
        return 1;
      };
      co_return co_await run_blocking(std::move(job));
    }(release, std::move(started), job_done, frames));
    spawn(runtime, [](JoinHandle<void> h, std::shared_ptr<int>) -> Awaitable<void> {
      (void)co_await h.join();
    }(spawn(runtime, sleep_holding(frames)), frames));
    spawn(runtime, [](asio::io_context& io, std::shared_ptr<int> token) -> Awaitable<void> {
      TaskSet<void> set;
      set.spawn(io, sleep_holding(token));
      (void)co_await set.join_next();
    }(runtime.context(), frames));
    // Parked on queues, a semaphore and a select whose other side holds on.
    auto [tx, rx] = mpsc::bounded<int>(1);
    (void)tx.try_send(0);
    spawn(runtime, [](mpsc::Sender<int> s) -> Awaitable<void> { (void)co_await s.send(1); }(tx));
    spawn(runtime, [](std::shared_ptr<Semaphore> s) -> Awaitable<void> {
      (void)co_await s->acquire();
    }(std::make_shared<Semaphore>(0)));
    spawn(runtime, [](mpsc::Sender<int>, mpsc::Receiver<int> r) -> Awaitable<void> {
      auto [other, never] = mpsc::unbounded<int>();
      (void)co_await select_biased(never.recv_branch(), sleep_branch(std::chrono::hours{1}));
      (void)co_await r.recv();
    }(tx, std::move(rx)));
    ASSERT_EQ(job_started.wait_for(kPatience), std::future_status::ready);
    std::thread opener{[release] {
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
      release->open();
    }};
    opener.detach();
  }
  EXPECT_TRUE(job_done->load());
  EXPECT_EQ(frames.use_count(), 1);
}

// One thread runs one io_context after another at the same address, each destroyed with a task
// parked on an rt wait: each task is unwound with its own io_context, never registered with the
// one that was there before.
TEST(RuntimeTest, TasksParkedOnSuccessiveContextsOfOneThreadAreUnwoundWithTheirs) {
  auto frames = std::make_shared<int>(0);  // a copy lives in each parked task's frame
  auto never = std::make_shared<Semaphore>(0);
  alignas(asio::io_context) std::byte storage[sizeof(asio::io_context)];
  for (int round = 0; round < 3; ++round) {
    auto* io = new (storage) asio::io_context;
    asio::co_spawn(
        *io,
        [](std::shared_ptr<Semaphore> s, std::shared_ptr<int>) -> Awaitable<void> { (void)co_await s->acquire(); }(
            never, frames),
        asio::detached);
    io->poll();
    EXPECT_EQ(frames.use_count(), 2) << "round " << round;
    io->~io_context();
    EXPECT_EQ(frames.use_count(), 1) << "round " << round;
  }
}

TEST(RuntimeTest, ConnectionContextIsTheMainOneWithoutConnectionContexts) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  EXPECT_EQ(runtime.connection_context_count(), 0u);
  EXPECT_EQ(&connection_context(runtime.context()), &runtime.context());
  asio::io_context bare;
  EXPECT_EQ(&connection_context(bare), &bare);
}

// The connection contexts are handed out in turn, each run by one io thread of its own, and share
// the main context's blocking pool; a task on one stays on its thread across a timer, a blocking
// job and a value sent from a task of the main context.
TEST(RuntimeTest, ConnectionContextsTakeTurnsAndKeepATaskOnItsThread) {
  Runtime runtime{RuntimeOptions{.io_threads = 2, .thread_name = "korvane-test-io", .connection_contexts = true}};
  EXPECT_EQ(runtime.io_thread_count(), 2u);
  ASSERT_EQ(runtime.connection_context_count(), 2u);
  auto& first = connection_context(runtime.context());
  auto& second = connection_context(runtime.context());
  EXPECT_NE(&first, &runtime.context());
  EXPECT_NE(&second, &runtime.context());
  EXPECT_NE(&first, &second);
  EXPECT_EQ(&connection_context(runtime.context()), &first);
  EXPECT_EQ(&blocking_pool(first), &blocking_pool(runtime));

  struct Seen {
    bool io_thread = false;
    std::string name;
    std::set<std::thread::id> threads;
    int value = 0;
  };
  auto [tx, rx] = mpsc::bounded<int>(1);
  auto on_connection = spawn(first, [](mpsc::Receiver<int> r) -> Awaitable<Seen> {
    Seen seen{.io_thread = is_io_thread(), .name = current_thread_name()};
    seen.threads.insert(std::this_thread::get_id());
    co_await sleep(std::chrono::milliseconds{1});
    seen.threads.insert(std::this_thread::get_id());
    auto job = [] { return 2; };
    seen.value = co_await run_blocking(std::move(job));
    seen.threads.insert(std::this_thread::get_id());
    auto got = co_await r.recv();
    seen.threads.insert(std::this_thread::get_id());
    if (got) seen.value += *got;
    co_return seen;
  }(std::move(rx)));
  auto on_main = spawn(runtime, [](mpsc::Sender<int> s) -> Awaitable<void> { (void)co_await s.send(3); }(tx));
  auto seen = block_on(runtime, on_connection.join());
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->io_thread);
  EXPECT_EQ(seen->name, "korvane-test-io-c");
  EXPECT_EQ(seen->threads.size(), 1u);
  EXPECT_EQ(seen->value, 5);
  EXPECT_TRUE(block_on(runtime, on_main.join()).has_value());
}

// The tasks of a connection context share one strand (its one thread runs them one at a time
// anyway), and those of the main context do not; a task spawned from a task beside it on that
// strand still starts inside the spawn, as one on a strand of its own did, so the order of
// effects around a spawn stays as it was.
TEST(RuntimeTest, TasksOfAConnectionContextShareOneStrandAndStartAsBefore) {
  Runtime runtime{RuntimeOptions{.io_threads = 2, .connection_contexts = true}};
  auto executor_of = []() -> Awaitable<asio::any_io_executor> { co_return co_await asio::this_coro::executor; };
  auto& connection = connection_context(runtime.context());
  for (auto* where : {&connection, &runtime.context()}) {
    auto first = block_on(runtime, spawn(*where, executor_of()).join());
    auto second = block_on(runtime, spawn(*where, executor_of()).join());
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first == *second, where == &connection);
  }
  // Whether the child had run by the time spawn returned.
  auto spawner = []() -> Awaitable<bool> {
    auto started = std::make_shared<bool>(false);
    const auto here = co_await asio::this_coro::executor;
    auto child = spawn(here, [](std::shared_ptr<bool> flag) -> Awaitable<void> {
      *flag = true;
      co_return;
    }(started));
    const bool inside = *started;
    (void)co_await child.join();
    co_return inside;
  };
  for (auto* where : {&connection, &runtime.context()}) {
    auto started_inside = block_on(runtime, spawn(*where, spawner()).join());
    ASSERT_TRUE(started_inside.has_value());
    EXPECT_TRUE(*started_inside);
  }
}

// The listeners' accept loops get a context of their own that no connection is handed, run by one
// thread of its own on the same blocking pool; without connection contexts it is the main one.
TEST(RuntimeTest, TheListenersContextIsNoneOfTheConnectionContexts) {
  Runtime plain{RuntimeOptions{.io_threads = 1}};
  EXPECT_EQ(&listener_context(plain.context()).context(), &plain.context());
  Runtime runtime{RuntimeOptions{.io_threads = 2, .thread_name = "korvane-test-io", .connection_contexts = true}};
  auto& listening = listener_context(runtime.context()).context();
  EXPECT_NE(&listening, &runtime.context());
  EXPECT_EQ(&listener_context(runtime.context()).context(), &listening);
  for (int turn = 0; turn < 4; ++turn) EXPECT_NE(&connection_context(runtime.context()), &listening);
  EXPECT_EQ(&blocking_pool(listening), &blocking_pool(runtime));
  auto named = spawn(listening, []() -> Awaitable<std::string> { co_return current_thread_name(); }());
  auto name = block_on(runtime, named.join());
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "korvane-test-io-a");
}

// Teardown with tasks of connection contexts parked on waits that tasks of the main context hold
// the other side of, and the other way round: every frame is destroyed, nothing touches freed
// memory (the sanitizers watch).
TEST(RuntimeTest, TeardownUnwindsTheTasksOfConnectionContexts) {
  auto frames = std::make_shared<int>(0);  // a copy lives in every task frame below
  {
    Runtime runtime{RuntimeOptions{.io_threads = 2, .connection_contexts = true}};
    auto& connection = connection_context(runtime.context());
    auto [tx, rx] = mpsc::bounded<int>(1);
    (void)tx.try_send(0);
    spawn(connection, [](mpsc::Sender<int> s, std::shared_ptr<int>) -> Awaitable<void> {
      (void)co_await s.send(1);
    }(tx, frames));
    spawn(runtime, [](mpsc::Receiver<int> r, JoinHandle<void> h, std::shared_ptr<int>) -> Awaitable<void> {
      (void)co_await h.join();
      (void)co_await r.recv();
    }(std::move(rx), spawn(connection, sleep_holding(frames)), frames));
    spawn(connection, [](JoinHandle<void> h, std::shared_ptr<int>) -> Awaitable<void> {
      (void)co_await h.join();
    }(spawn(runtime, sleep_holding(frames)), frames));
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_EQ(frames.use_count(), 1);
}

TEST(RuntimeTest, RunBlockingAfterThePoolClosedEndsTheTask) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  blocking_pool(runtime).shutdown();
  auto handle = spawn(runtime, []() -> Awaitable<int> { co_return co_await run_blocking([] { return 1; }); }());
  auto outcome = block_on(runtime, handle.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_panic());
}

// Destroying the runtime from one of its own blocking jobs: the job's worker outlives the pool
// and the io_context, and the task that awaited the job is dropped with the io_context.
TEST(RuntimeTest, ABlockingJobMayDestroyItsRuntime) {
  for (int round = 0; round < 100; ++round) {
    auto* runtime = new Runtime{RuntimeOptions{.io_threads = 1}};
    auto handle_dropped = std::make_shared<Gate>();
    auto destroyed = std::make_shared<Gate>();
    // A handle holds its task's strand, so it must not outlive the runtime: drop it first.
    (void)spawn(*runtime, [](Runtime* rt, std::shared_ptr<Gate> go, std::shared_ptr<Gate> done) -> Awaitable<int> {
      auto job = [rt, go, done] {
        go->wait();
        delete rt;
        done->open();
        return 1;
      };
      co_return co_await run_blocking(std::move(job));
    }(runtime, handle_dropped, destroyed));
    handle_dropped->open();
    ASSERT_TRUE(destroyed->wait());
  }
}

}  // namespace
}  // namespace korvane::rt
