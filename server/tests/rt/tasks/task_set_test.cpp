#include "rt/tasks/task_set.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <memory>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;
using testing::kPatience;
using testing::sleep_for_hours;

// Yields `turns` times, then gives `id`.
Awaitable<int> after_turns(int id, int turns) {
  for (int i = 0; i < turns; ++i) co_await asio::post(asio::use_awaitable);
  co_return id;
}

// With one io thread every yield is one trip through the queue, so the number of yields fixes
// the order in which the tasks end.
TEST(TaskSetTest, JoinNextGivesTasksInTheOrderTheyEnd) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  auto order = block_on(runtime, []() -> Awaitable<std::vector<int>> {
    TaskSet<int> set;
    auto executor = co_await asio::this_coro::executor;
    const int turns[] = {6, 0, 4, 2};
    for (int id = 0; id < 4; ++id) set.spawn(executor, after_turns(id, turns[id]));
    std::vector<int> ended;
    while (auto outcome = co_await set.join_next()) ended.push_back(outcome->value());
    co_return ended;
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
}

TEST(TaskSetTest, JoinNextOnAnEmptySetGivesNothing) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  auto outcome = block_on(runtime, []() -> Awaitable<bool> {
    TaskSet<int> set;
    co_return (co_await set.join_next()).has_value();
  }());
  EXPECT_FALSE(outcome);
}

TEST(TaskSetTest, TryJoinNextReapsOnlyEndedTasks) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  TaskSet<int> set;
  set.spawn(runtime, []() -> Awaitable<int> {
    co_await sleep_for_hours();
    co_return 1;
  }());
  set.spawn(runtime, after_turns(2, 0));
  std::optional<std::expected<int, JoinError>> reaped;
  for (int i = 0; i < 100000 && !reaped; ++i) {
    reaped = set.try_join_next();
    if (!reaped) std::this_thread::yield();
  }
  ASSERT_TRUE(reaped.has_value());
  EXPECT_EQ(reaped->value(), 2);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_FALSE(set.try_join_next().has_value());
}

TEST(TaskSetTest, AbortAllEndsEveryTaskAsCancelled) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  auto cancelled = block_on(runtime, []() -> Awaitable<int> {
    TaskSet<void> set;
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 5; ++i) set.spawn(executor, sleep_for_hours());
    set.abort_all();
    int count = 0;
    while (auto outcome = co_await set.join_next()) {
      if (!outcome->has_value() && outcome->error().is_cancelled()) ++count;
    }
    co_return count;
  }());
  EXPECT_EQ(cancelled, 5);
}

// join_next raced against a timer that fires as a task of the set ends: every task's value must
// come out of exactly one join_next, whether that join won its race or came later.
TEST(TaskSetTest, ACancelledJoinNextLosesNothing) {
  using namespace asio::experimental::awaitable_operators;
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  constexpr int kRounds = 1500;
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds{3};
  using Spawned = std::pair<int, std::vector<int>>;  // tasks spawned, values received
  auto result = block_on(runtime, [](std::chrono::steady_clock::time_point stop) -> Awaitable<Spawned> {
    auto executor = co_await asio::this_coro::executor;
    TaskSet<int> set;
    std::vector<int> received;
    int spawned = 0;
    for (; spawned < kRounds && std::chrono::steady_clock::now() < stop; ++spawned) {
      const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds{300};
      set.spawn(executor, testing::id_at(at, spawned));
      asio::steady_timer timer{executor, at};
      auto winner = co_await (set.join_next() || timer.async_wait(asio::use_awaitable));
      if (winner.index() == 0 && std::get<0>(winner)) received.push_back(std::get<0>(winner)->value());
    }
    while (auto outcome = co_await set.join_next()) received.push_back(outcome->value());
    co_return Spawned{spawned, received};
  }(stop_at));
  auto received = result.second;
  std::sort(received.begin(), received.end());
  std::vector<int> expected(result.first);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(received, expected);
}

// Dropping the set aborts its tasks: each one's frame is torn down, which the guard reports.
TEST(TaskSetTest, DroppingTheSetAbortsItsTasks) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  constexpr int kTasks = 4;
  std::vector<std::future<void>> ended;
  {
    TaskSet<void> set;
    for (int i = 0; i < kTasks; ++i) {
      std::promise<void> gone;
      ended.push_back(gone.get_future());
      set.spawn(runtime, [](std::promise<void> p) -> Awaitable<void> {
        struct Report {
          std::promise<void>& promise;
          ~Report() { promise.set_value(); }
        } report{p};
        co_await sleep_for_hours();
      }(std::move(gone)));
    }
  }
  for (auto& f : ended) EXPECT_EQ(f.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace korvane::rt
