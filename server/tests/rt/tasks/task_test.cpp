#include "rt/tasks/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;
using testing::Gate;
using testing::kPatience;
using testing::sleep_for_hours;

class TaskTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
};

Awaitable<int> answer() { co_return 42; }

Awaitable<int> throws_runtime_error() {
  co_await asio::post(asio::use_awaitable);
  throw std::runtime_error{"broken invariant"};
}

TEST_F(TaskTest, JoinGivesTheValue) {
  auto handle = spawn(runtime, answer());
  auto outcome = block_on(runtime, handle.join());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 42);
  EXPECT_TRUE(handle.is_finished());
}

TEST_F(TaskTest, AnEscapingExceptionIsAPanicWithItsCause) {
  auto handle = spawn(runtime, throws_runtime_error());
  auto outcome = block_on(runtime, handle.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_panic());
  EXPECT_EQ(outcome.error().message(), "task panicked: broken invariant");
  EXPECT_THROW(std::rethrow_exception(outcome.error().panic()), std::runtime_error);
}

TEST_F(TaskTest, AbortEndsATimerWaitAsCancelled) {
  auto handle = spawn(runtime, sleep_for_hours());
  handle.abort();
  auto outcome = block_on(runtime, handle.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_EQ(outcome.error().message(), "task was cancelled");
}

TEST_F(TaskTest, AbortFromAPlainThreadWhileTheOwnerJoins) {
  auto handle = spawn(runtime, sleep_for_hours());
  std::thread aborter{[aborter = handle.abort_handle()] { aborter.abort(); }};
  auto outcome = block_on(runtime, handle.join());
  aborter.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
}

TEST_F(TaskTest, AbortAfterTheEndKeepsTheValue) {
  auto handle = spawn(runtime, answer());
  while (!handle.is_finished()) std::this_thread::yield();
  handle.abort();
  EXPECT_EQ(block_on(runtime, handle.join()), 42);
}

TEST_F(TaskTest, ADroppedHandleDetachesTheTask) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    auto handle = spawn(runtime, [](std::promise<void> p) -> Awaitable<void> {
      co_await asio::post(asio::use_awaitable);
      p.set_value();
    }(std::move(done)));
  }
  EXPECT_EQ(finished.wait_for(kPatience), std::future_status::ready);
}

TEST_F(TaskTest, ACancelledJoinLeavesTheTaskRunning) {
  using namespace asio::experimental::awaitable_operators;
  auto handle = spawn(runtime, sleep_for_hours());
  auto first = block_on(runtime, [&]() -> Awaitable<bool> {
    asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::milliseconds{1}};
    auto winner = co_await (handle.join() || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  }());
  EXPECT_TRUE(first);
  EXPECT_FALSE(handle.is_finished());
  handle.abort();
  auto outcome = block_on(runtime, handle.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
}

// A join raced against a timer that fires at the moment the task ends: whichever wins, the
// task's value must reach exactly one join. A join cancelled after the value was handed to it
// must leave the value for the next join.
TEST_F(TaskTest, ACancelledJoinNeverLosesTheResult) {
  using namespace asio::experimental::awaitable_operators;
  constexpr int kRounds = 1500;
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds{3};
  auto counts = block_on(runtime, [](std::chrono::steady_clock::time_point stop) -> Awaitable<std::array<int, 3>> {
    auto executor = co_await asio::this_coro::executor;
    std::array<int, 3> seen{};  // won by the race, taken by a later join, lost
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < stop; ++round) {
      const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds{300};
      auto handle = spawn(executor, testing::id_at(at, round));
      asio::steady_timer timer{executor, at};
      auto winner = co_await (handle.join() || timer.async_wait(asio::use_awaitable));
      if (winner.index() == 0) {
        ++seen[std::get<0>(winner).value() == round ? 0 : 2];
        continue;
      }
      // The outcome, once there, must still be in the handle: the cancelled join took nothing.
      while (!handle.is_finished()) co_await asio::post(asio::use_awaitable);
      auto later = handle.try_join();
      ++seen[later && later->value() == round ? 1 : 2];
    }
    co_return seen;
  }(stop_at));
  EXPECT_EQ(counts[2], 0) << counts[0] << " won, " << counts[1] << " taken later";
}

TEST_F(TaskTest, TryJoinGivesTheOutcomeOnlyOnce) {
  auto handle = spawn(runtime, answer());
  while (!handle.is_finished()) std::this_thread::yield();
  auto first = handle.try_join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, 42);
  EXPECT_FALSE(handle.try_join().has_value());
}

// A task spawned from inside a task gets a strand of its own: the parent may block its strand
// (here, synchronously) and the child still runs.
TEST_F(TaskTest, AChildTaskDoesNotShareItsParentsStrand) {
  auto parent = spawn(runtime, []() -> Awaitable<bool> {
    std::promise<void> ran;
    auto child_ran = ran.get_future();
    auto child = spawn(co_await asio::this_coro::executor, [](std::promise<void> p) -> Awaitable<void> {
      p.set_value();
      co_return;
    }(std::move(ran)));
    co_return child_ran.wait_for(kPatience) == std::future_status::ready;
  }());
  auto outcome = block_on(runtime, parent.join());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
}

// The executor a task runs on, read after a turn through the queue (not inside its starter).
Awaitable<asio::any_io_executor> executor_after_a_turn() {
  co_await asio::post(asio::use_awaitable);
  co_return co_await asio::this_coro::executor;
}

// A task started beside its caller runs on the caller's strand (so the two never run at once
// and wake each other without another thread); started from outside a strand it gets its own.
TEST_F(TaskTest, ATaskStartedBesideItsCallerSharesTheCallersStrand) {
  auto parent = spawn(runtime, []() -> Awaitable<bool> {
    const auto mine = co_await asio::this_coro::executor;
    auto child = spawn_beside(mine, executor_after_a_turn());
    auto outcome = co_await child.join();
    co_return outcome.has_value() && *outcome == mine;
  }());
  auto shared = block_on(runtime, parent.join());
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(*shared);

  const asio::any_io_executor plain = runtime.context().get_executor();
  auto alone = spawn_beside(plain, executor_after_a_turn());
  auto outcome = block_on(runtime, alone.join());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_NE(*outcome, plain);
  EXPECT_NE(outcome->target<asio::strand<asio::io_context::executor_type>>(), nullptr);
}

// The listener of a task beside its caller is told on the caller's strand once the task counts
// as finished; a task started from outside a strand tells nobody.
TEST_F(TaskTest, ATaskBesideItsCallerTellsItsListenerOnTheCallersStrand) {
  struct Told final : detail::TaskListener {
    void task_finished(std::uint64_t /*key*/) noexcept override {
      ++count;
      on_strand = strand.running_in_this_thread();
      finished_then = handle != nullptr && handle->is_finished();
    }
    asio::strand<asio::io_context::executor_type> strand;
    const JoinHandle<bool>* handle = nullptr;
    int count = 0;
    bool on_strand = false;
    bool finished_then = false;
    explicit Told(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
  };
  auto parent = spawn(runtime, []() -> Awaitable<std::shared_ptr<Told>> {
    const auto mine = co_await asio::this_coro::executor;
    auto told = std::make_shared<Told>(*mine.target<asio::strand<asio::io_context::executor_type>>());
    auto child = spawn_beside(mine, []() -> Awaitable<bool> {
      co_await asio::post(asio::use_awaitable);
      co_return true;
    }(), told);
    told->handle = &child;
    (void)co_await child.join();
    co_return told;
  }());
  auto told = block_on(runtime, parent.join());
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ((*told)->count, 1);
  EXPECT_TRUE((*told)->on_strand);
  EXPECT_TRUE((*told)->finished_then);

  const asio::any_io_executor plain = runtime.context().get_executor();
  auto nobody = std::make_shared<Told>(asio::make_strand(runtime.context()));
  auto alone = spawn_beside(plain, answer(), nobody);
  ASSERT_TRUE(block_on(runtime, alone.join()).has_value());
  EXPECT_EQ(nobody->count, 0);
}

TEST_F(TaskTest, JoiningTwiceIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto handle = spawn(runtime, answer());
        (void)block_on(runtime, handle.join());
        (void)handle.join();
      },
      "joined after its outcome was taken");
}

}  // namespace
}  // namespace korvane::rt
