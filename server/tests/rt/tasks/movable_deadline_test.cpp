#include "rt/tasks/movable_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::rt {
namespace {

using namespace std::chrono_literals;

class MovableDeadlineTest : public ::testing::Test {
 protected:
  // Two io threads, so the timer's handler may run beside the waiting task.
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
};

// One wait on the deadline and a queue, bounded so that a wait that is never woken fails the
// test instead of hanging it: which branch won (0 the queue, 1 the deadline) and when.
struct Woken {
  std::size_t branch = 0;
  Clock::time_point at;
};

Awaitable<std::optional<Woken>> wait_once(MovableDeadline& deadline, mpsc::Receiver<int>& queue) {
  auto woke = co_await timeout(10s, select_biased(queue.recv_branch(), deadline.reached_branch()));
  if (!woke) co_return std::nullopt;
  co_return Woken{woke->index(), Clock::now()};
}

// Sends `count` values, one every `period`; the caller keeps a sender of its own, so the queue
// stays open after the last.
Awaitable<void> feed(mpsc::UnboundedSender<int> queue, int count, Clock::duration period) {
  for (int value = 0; value < count; ++value) {
    co_await sleep(period);
    (void)queue.send(value);
  }
}

// A wait parked with the timer armed, ended by a value; the deadline then moved later, as a busy
// connection moves it at every frame. The next wait, which gets no value, is woken by the timer
// armed for the old deadline only to find the new one in force, and ends at the new one:
// neither before it nor never.
TEST_F(MovableDeadlineTest, AWaitEndsAtTheDeadlineMovedLaterNotAtTheOldOne) {
  auto outcome = block_on(runtime, []() -> Awaitable<std::pair<std::optional<Woken>, Clock::time_point>> {
    auto [tx, rx] = mpsc::unbounded<int>();
    auto feeder = spawn_beside(co_await current_executor, feed(tx, 1, 5ms));
    MovableDeadline deadline{Clock::now() + 20ms};
    auto first = co_await wait_once(deadline, rx);  // parks, arming the timer for 20 ms
    EXPECT_TRUE(first && first->branch == 0);
    const auto later = Clock::now() + 60ms;
    deadline.move_to(later);
    co_return std::pair{co_await wait_once(deadline, rx), later};
  }());
  const auto& [woke, later] = outcome;
  ASSERT_TRUE(woke.has_value()) << "the deadline never woke the wait";
  EXPECT_EQ(woke->branch, 1u);
  EXPECT_GE(woke->at, later);
}

// A deadline moved earlier than the instant its timer is armed for ends the next wait at the
// new deadline, not at the old one.
TEST_F(MovableDeadlineTest, ADeadlineMovedEarlierEndsTheNextWaitThen) {
  auto woke = block_on(runtime, []() -> Awaitable<std::optional<Woken>> {
    auto [tx, rx] = mpsc::unbounded<int>();
    auto feeder = spawn_beside(co_await current_executor, feed(tx, 1, 5ms));
    MovableDeadline deadline{Clock::now() + 1h};
    auto first = co_await wait_once(deadline, rx);  // parks, arming the timer for the hour
    EXPECT_TRUE(first && first->branch == 0);
    deadline.move_to(Clock::now() + 20ms);
    co_return co_await wait_once(deadline, rx);
  }());
  ASSERT_TRUE(woke.has_value()) << "the wait waited for the old deadline";
  EXPECT_EQ(woke->branch, 1u);
}

// A deadline already past is ready without a timer, ahead of an empty queue; one destroyed with
// its timer armed leaves nothing behind that runs when the timer's instant comes (the sanitized
// build sees a handler that would touch it).
TEST_F(MovableDeadlineTest, APastDeadlineIsReadyAtOnceAndADestroyedOneLeavesNothing) {
  auto past = block_on(runtime, []() -> Awaitable<std::optional<Woken>> {
    auto [tx, rx] = mpsc::unbounded<int>();
    MovableDeadline gone{Clock::now() - 1ms};
    auto at_once = co_await wait_once(gone, rx);
    {
      MovableDeadline armed{Clock::now() + 20ms};
      (void)tx.send(1);
      (void)co_await wait_once(armed, rx);
    }
    co_await sleep(60ms);
    co_return at_once;
  }());
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(past->branch, 1u);
}

}  // namespace
}  // namespace korvane::rt
