#include "rt/runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task_set.hpp"
#include "rt/runtime/thread_name.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;
using testing::Gate;
using testing::kPatience;
using testing::Tracked;

class BlockingTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
};

TEST_F(BlockingTest, RunBlockingGivesTheValueAndRunsOffTheIoThreads) {
  struct Seen {
    bool on_io_thread;
    std::string thread;
  };
  auto seen = block_on(runtime, []() -> Awaitable<std::pair<bool, Seen>> {
    bool caller_on_io = is_io_thread();
    Seen job = co_await run_blocking([] { return Seen{is_io_thread(), current_thread_name()}; });
    co_return std::pair{caller_on_io, job};
  }());
  EXPECT_TRUE(seen.first);
  EXPECT_FALSE(seen.second.on_io_thread);
  EXPECT_EQ(seen.second.thread, "korvane-blocking");
}

TEST_F(BlockingTest, AnExceptionFromTheJobReachesTheAwaiter) {
  auto message = block_on(runtime, []() -> Awaitable<std::string> {
    try {
      co_await run_blocking([] { throw std::runtime_error{"disk on fire"}; });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(message, "disk on fire");
}

// The abort lands while the job is still blocked; the job's value is destroyed once the job
// ends, since nobody waits for it any more.
TEST_F(BlockingTest, AbortEndsTheWaitAtOnceAndTheLateValueIsDiscarded) {
  auto gate = std::make_shared<Gate>();
  auto live = std::make_shared<std::atomic<int>>(0);
  std::promise<void> started;
  auto job_started = started.get_future();
  std::promise<void> ended;
  auto job_ended = ended.get_future();

  auto handle = spawn(runtime, [](std::shared_ptr<Gate> g, std::shared_ptr<std::atomic<int>> l, std::promise<void> s,
                                  std::promise<void> e) -> Awaitable<int> {
    auto job = [g, l, s = std::move(s), e = std::move(e)]() mutable {
      s.set_value();
      g->wait();
      Tracked result{l};
      e.set_value();
      return result;
    };
    auto value = co_await run_blocking(std::move(job));
    co_return *value.live;
  }(gate, live, std::move(started), std::move(ended)));

  ASSERT_EQ(job_started.wait_for(kPatience), std::future_status::ready);
  handle.abort();
  auto outcome = block_on(runtime, handle.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_FALSE(gate->is_open());  // the job was still blocked when the abort landed

  gate->open();
  ASSERT_EQ(job_ended.wait_for(kPatience), std::future_status::ready);
  // The pool thread drops the value right after handing it to the abandoned cell.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (live->load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_EQ(live->load(), 0);
}

// run_in_place cannot be cancelled: an abort waits for the job (which borrows the task's
// locals) and lands at the task's next wait.
TEST_F(BlockingTest, RunInPlaceFinishesBeforeTheAbortLands) {
  auto gate = std::make_shared<Gate>();
  std::promise<void> started;
  auto job_started = started.get_future();
  auto written = std::make_shared<std::atomic<int>>(0);

  auto handle = spawn(runtime, [](std::shared_ptr<Gate> g, std::promise<void> s,
                                  std::shared_ptr<std::atomic<int>> out) -> Awaitable<void> {
    int local = 0;
    co_await run_in_place([&] {
      s.set_value();
      g->wait();
      local = 7;
    });
    *out = local;
    co_await asio::post(asio::use_awaitable);  // the pending abort lands here
    *out = -1;
  }(gate, std::move(started), written));

  ASSERT_EQ(job_started.wait_for(kPatience), std::future_status::ready);
  handle.abort();
  gate->open();
  auto outcome = block_on(runtime, handle.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_EQ(written->load(), 7);
}

// More jobs wait on each other than there are io threads or CPUs: each job i waits for job
// i+1, which is submitted after it. A fixed-size pool would stall; the elastic one grows.
TEST_F(BlockingTest, JobsThatWaitOnLaterJobsAllComplete) {
  constexpr int kJobs = 40;
  auto total = block_on(runtime, []() -> Awaitable<int> {
    std::vector<std::promise<int>> links(kJobs + 1);
    links[kJobs].set_value(0);
    TaskSet<int> jobs;
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < kJobs; ++i) {
      jobs.spawn(executor, run_blocking([&links, i] {
                   auto next = links[i + 1].get_future();
                   if (next.wait_for(kPatience) != std::future_status::ready) return -1000;
                   int sum = next.get() + 1;
                   links[i].set_value(sum);
                   return sum;
                 }));
    }
    int largest = 0;
    while (auto outcome = co_await jobs.join_next()) largest = std::max(largest, outcome->value_or(-1));
    co_return largest;
  }());
  EXPECT_EQ(total, kJobs);
}

TEST_F(BlockingTest, SpawnBlockingJoinsToTheValueOrAPanic) {
  auto value = spawn_blocking(runtime, [] { return std::string{"done"}; });
  auto failing = spawn_blocking(runtime, []() -> int { throw std::logic_error{"bad row"}; });
  auto first = block_on(runtime, value.join());
  auto second = block_on(runtime, failing.join());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "done");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "task panicked: bad row");
}

TEST_F(BlockingTest, BlockOnRunsACoroutineFromAPlainThread) {
  std::promise<int> result;
  auto got = result.get_future();
  std::thread plain{[&] {
    result.set_value(block_on(runtime, []() -> Awaitable<int> {
      int doubled = co_await run_blocking([] { return 21 * 2; });
      co_return doubled;
    }()));
  }};
  plain.join();
  EXPECT_EQ(got.get(), 42);
}

TEST_F(BlockingTest, BlockOnRethrowsTheCoroutinesException) {
  EXPECT_THROW(block_on(runtime, []() -> Awaitable<void> {
                 co_await asio::post(asio::use_awaitable);
                 throw std::out_of_range{"gone"};
               }()),
               std::out_of_range);
}

// A job may itself drive a coroutine on the runtime, as a synchronous hook that takes async
// locks does.
TEST_F(BlockingTest, BlockOnFromABlockingJob) {
  auto value = block_on(runtime, [](Runtime& rt) -> Awaitable<int> {
    co_return co_await run_blocking([&rt] { return block_on(rt, []() -> Awaitable<int> { co_return 5; }()); });
  }(runtime));
  EXPECT_EQ(value, 5);
}

TEST_F(BlockingTest, BlockOnAnIoThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto handle = spawn(runtime, [](Runtime& rt) -> Awaitable<int> {
          co_return block_on(rt, []() -> Awaitable<int> { co_return 1; }());
        }(runtime));
        (void)block_on(runtime, handle.join());
      },
      "block_on called on an io thread");
}

}  // namespace
}  // namespace korvane::rt
