#include "base/os_signal/shutdown_request.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/os_signal/serve_wait.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::os_signal {
namespace {

using namespace std::chrono_literals;

rt::RuntimeOptions small_runtime() {
  rt::RuntimeOptions options;
  options.io_threads = 2;
  return options;
}

template <class T>
bool finishes_within(rt::JoinHandle<T>& task, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!task.is_finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ShutdownRequest, ASetWithoutAWaiterIsRefused) {
  auto [setter, waiter] = make_shutdown_request();
  { auto dropped = std::move(waiter); }
  EXPECT_FALSE(setter.request());
}

TEST(ShutdownRequest, ARequestBeforeTheWaitIsKept) {
  rt::Runtime runtime(small_runtime());
  auto [setter, waiter] = make_shutdown_request();
  EXPECT_TRUE(setter.request());
  EXPECT_TRUE(waiter.is_requested());
  auto task = rt::spawn(runtime, wait_for_serve_end(waiter));
  ASSERT_TRUE(finishes_within(task, 5s));
  EXPECT_EQ(*task.try_join(), ServeWaitOutcome::ShutdownRequested);
}

TEST(ShutdownRequest, EveryWaiterWakesOnTheRequest) {
  rt::Runtime runtime(small_runtime());
  auto [setter, waiter] = make_shutdown_request();
  auto first = rt::spawn(runtime, waiter.wait());
  auto second = rt::spawn(runtime, waiter.wait());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(first.is_finished());
  EXPECT_TRUE(setter.request());
  EXPECT_TRUE(setter.request());  // raised once; a second request changes nothing
  EXPECT_TRUE(finishes_within(first, 5s));
  EXPECT_TRUE(finishes_within(second, 5s));
}

TEST(ShutdownRequest, TheLastSetterGoneEndsTheWaitWithoutARequest) {
  rt::Runtime runtime(small_runtime());
  auto [setter, waiter] = make_shutdown_request();
  std::optional<ShutdownSetter> copy(setter);
  auto task = rt::spawn(runtime, waiter.wait());
  { auto dropped = std::move(setter); }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.is_finished());  // one setter is left
  copy.reset();
  EXPECT_TRUE(finishes_within(task, 5s));
  EXPECT_FALSE(waiter.is_requested());
  EXPECT_TRUE(waiter.is_final());
}

TEST(ShutdownRequest, AnAbortedWaitEndsAtOnce) {
  rt::Runtime runtime(small_runtime());
  auto [setter, waiter] = make_shutdown_request();
  auto task = rt::spawn(runtime, waiter.wait());
  std::this_thread::sleep_for(20ms);
  task.abort();
  ASSERT_TRUE(finishes_within(task, 5s));
  const auto outcome = task.try_join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_FALSE(waiter.is_requested());
}

// The branch that loses a race is cancelled; the quiet wait answers false there and its caller
// runs on, where the plain wait would end it with an exception.
rt::Awaitable<int> race_quiet_wait(ShutdownWaiter waiter, bool raise_first, ShutdownSetter setter) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (raise_first) (void)setter.request();
  int answered = 0;  // 1: the flag, 2: cancelled
  auto quiet = [&]() -> rt::Awaitable<void> {
    answered = co_await waiter.wait_or_cancelled() ? 1 : 2;
  };
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
  (void)co_await (timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)) || quiet());
  co_return answered;
}

TEST(ShutdownRequest, AQuietWaitAnswersWhetherTheFlagOrTheCancellationEndedIt) {
  struct Case {
    bool raise_first;
    int answered;
  };
  for (const Case c : {Case{true, 1}, Case{false, 2}}) {
    rt::Runtime runtime(small_runtime());
    auto [setter, waiter] = make_shutdown_request();
    auto task = rt::spawn(runtime, race_quiet_wait(waiter, c.raise_first, setter));
    ASSERT_TRUE(finishes_within(task, 5s));
    const auto outcome = task.try_join();
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(**outcome, c.answered) << "raised first: " << c.raise_first;
    EXPECT_EQ(waiter.is_requested(), c.raise_first);
  }
}

TEST(ShutdownRequest, RequestsRacingManyWaitsAreNeverLost) {
  rt::Runtime runtime(small_runtime());
  for (int round = 0; round < 200; ++round) {
    auto [setter, waiter] = make_shutdown_request();
    auto task = rt::spawn(runtime, waiter.wait());
    std::thread raise([setter = std::move(setter)] { (void)setter.request(); });
    raise.join();
    ASSERT_TRUE(finishes_within(task, 5s)) << "round " << round;
  }
}

}  // namespace
}  // namespace korvane::os_signal
