#include "rt/tasks/select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/notify.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/sync/semaphore.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/yield.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using testing::settle;

class SelectTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
};

// With a value waiting in both queues, the first branch wins and the second queue keeps its
// value: nothing is lost by the select.
TEST_F(SelectTest, BiasedTakesTheFirstReadyBranchAndTheLoserKeepsItsValue) {
  auto [stop_tx, stop_rx] = mpsc::unbounded<int>();
  auto [data_tx, data_rx] = mpsc::unbounded<int>();
  ASSERT_TRUE(stop_tx.send(1).has_value());
  ASSERT_TRUE(data_tx.send(2).has_value());
  auto first = block_on(runtime, select_biased(stop_rx.recv_branch(), data_rx.recv_branch()));
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(std::get<0>(first), 1);
  EXPECT_EQ(data_rx.try_recv(), 2);
}

// A semaphore branch that loses keeps no permit, and leaves the line it had joined.
TEST_F(SelectTest, ALosingAcquireBranchKeepsNoPermit) {
  // Runs on the only io thread, so the selecting task cannot run between the two.
  auto make_both_ready = [this](mpsc::Sender<int>& tx, Semaphore& semaphore) {
    block_on(runtime, [](mpsc::Sender<int>& t, Semaphore& s) -> Awaitable<void> {
      EXPECT_TRUE(t.try_send(3).has_value());
      s.add_permits(1);
      co_return;
    }(tx, semaphore));
  };
  Semaphore semaphore{0};
  auto [tx, rx] = mpsc::bounded<int>(1);
  auto selector = spawn(runtime, [](Semaphore& s, mpsc::Receiver<int> r) -> Awaitable<std::size_t> {
    auto won = co_await select_biased(s.acquire_branch(), r.recv_branch());
    co_return won.index();
  }(semaphore, std::move(rx)));
  block_on(runtime, settle());
  // Both become ready before the selecting task runs again; the acquire branch is first.
  make_both_ready(tx, semaphore);
  EXPECT_EQ(block_on(runtime, selector.join()), 0u);
  EXPECT_EQ(semaphore.available_permits(), 1u);  // the permit won was dropped with the result

  Semaphore other{0};
  auto [tx2, rx2] = mpsc::bounded<int>(1);
  auto loser = spawn(runtime, [](Semaphore& s, mpsc::Receiver<int> r) -> Awaitable<std::size_t> {
    auto won = co_await select_biased(r.recv_branch(), s.acquire_branch());
    co_return won.index();
  }(other, std::move(rx2)));
  block_on(runtime, settle());
  make_both_ready(tx2, other);  // the permit is granted to the waiting branch, which then loses
  EXPECT_EQ(block_on(runtime, loser.join()), 0u);
  EXPECT_EQ(other.available_permits(), 1u);  // given back
}

TEST_F(SelectTest, RandomStartFavoursNoBranch) {
  auto [a_tx, a_rx] = mpsc::unbounded<int>();
  auto [b_tx, b_rx] = mpsc::unbounded<int>();
  constexpr int kRounds = 400;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(a_tx.send(i).has_value());
    ASSERT_TRUE(b_tx.send(i).has_value());
  }
  auto counts = block_on(runtime, [](mpsc::Receiver<int>& a, mpsc::Receiver<int>& b) -> Awaitable<std::array<int, 2>> {
    std::array<int, 2> won{};
    for (int i = 0; i < kRounds; ++i) {
      auto result = co_await select_random(a.recv_branch(), b.recv_branch());
      ++won[result.index()];
    }
    co_return won;
  }(a_rx, b_rx));
  EXPECT_GT(counts[0], kRounds / 4);
  EXPECT_GT(counts[1], kRounds / 4);
  EXPECT_EQ(counts[0] + counts[1], kRounds);
}

// A select waits until one branch is ready, whichever it is, and the sleep branch ends it when
// nothing comes.
TEST_F(SelectTest, WaitsForTheFirstBranchThatBecomesReady) {
  auto [tx, rx] = watch::channel<int>(0);
  Notify notify;
  auto selector = spawn(runtime, [](watch::Receiver<int> w, Notify& n) -> Awaitable<std::size_t> {
    auto won = co_await select_biased(w.changed_branch(), n.notified(), sleep_branch(std::chrono::hours{1}));
    co_return won.index();
  }(rx, notify));
  block_on(runtime, settle());
  EXPECT_FALSE(selector.is_finished());
  notify.notify_one();
  EXPECT_EQ(block_on(runtime, selector.join()), 1u);

  auto timed = block_on(runtime, [](watch::Receiver<int> w) -> Awaitable<std::size_t> {
    auto won = co_await select_biased(w.changed_branch(), sleep_branch(std::chrono::milliseconds{5}));
    co_return won.index();
  }(rx));
  EXPECT_EQ(timed, 1u);
}

// The join of a sub-task as one branch: the result slot of I/O that outlives a loop turn.
TEST_F(SelectTest, AJoinBranch) {
  auto [tx, rx] = mpsc::unbounded<int>();
  auto sub = spawn(runtime, []() -> Awaitable<int> { co_return 11; }());
  auto won = block_on(runtime, [](JoinHandle<int>& h, mpsc::Receiver<int>& r) -> Awaitable<int> {
    auto result = co_await select_biased(r.recv_branch(), h.join_branch());
    co_return std::get<1>(result).value();
  }(sub, rx));
  EXPECT_EQ(won, 11);
}

// What the handling of select_biased_then's winner sees: the branch's index and its value, with
// the state its `then` holds still alive after a suspension of its own.
template <class Won>
Awaitable<int> handle_selected(Won won, std::weak_ptr<int> held) {
  co_await yield_now();
  EXPECT_FALSE(held.expired());
  if (won.index() != 1) co_return -1;
  co_return std::get<1>(won).value();
}

struct HoldingThen {
  std::shared_ptr<int> held;
  template <class Won>
  Awaitable<int> operator()(Won&& won) const {
    return handle_selected(std::forward<Won>(won), std::weak_ptr<int>(held));
  }
};

// select_biased_then waits like select_biased, hands the winner to `then`, yields what the
// awaitable `then` gave yields, and keeps `then` (and what it holds) until that has finished.
TEST_F(SelectTest, ThenHandlesTheWinnerWhileItsStateLives) {
  auto [stop_tx, stop_rx] = mpsc::unbounded<int>();
  auto [data_tx, data_rx] = mpsc::unbounded<int>();
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = held;
  auto selector = spawn(runtime, select_biased_then(HoldingThen{std::move(held)}, stop_rx.recv_branch(),
                                                    data_rx.recv_branch()));
  block_on(runtime, settle());
  EXPECT_FALSE(selector.is_finished());
  EXPECT_FALSE(watched.expired());
  ASSERT_TRUE(data_tx.send(7).has_value());
  EXPECT_EQ(block_on(runtime, selector.join()), 7);
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(stop_rx.try_recv().has_value());
}

// Many rounds of a select over two queues fed by threads, each round losing one branch: every
// message is received exactly once.
TEST(SelectStressTest, NothingIsLostOverManyRounds) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  constexpr int kPerQueue = 5000;
  auto [a_tx, a_rx] = mpsc::bounded<int>(4);
  auto [b_tx, b_rx] = mpsc::unbounded<int>();
  std::thread a_feeder{[s = std::move(a_tx)]() mutable {
    for (int i = 0; i < kPerQueue;) {
      if (s.try_send(i).has_value()) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  }};
  std::thread b_feeder{[s = std::move(b_tx)]() mutable {
    for (int i = 0; i < kPerQueue; ++i) (void)s.send(i);
  }};
  auto sums = block_on(runtime, [](mpsc::Receiver<int> a, mpsc::Receiver<int> b) -> Awaitable<std::array<long, 2>> {
    std::array<long, 2> sum{};
    std::array<bool, 2> open{true, true};
    while (open[0] || open[1]) {
      auto result = co_await select_random(a.recv_branch(), b.recv_branch());
      const auto& value = result.index() == 0 ? std::get<0>(result) : std::get<1>(result);
      if (value) {
        sum[result.index()] += *value;
      } else {
        open[result.index()] = false;
        if (!open[0] && !open[1]) break;
        // A closed queue is always ready: poll only the other one from now on.
        auto& rest = open[0] ? a : b;
        while (auto more = co_await rest.recv()) sum[open[0] ? 0 : 1] += *more;
        break;
      }
    }
    co_return sum;
  }(std::move(a_rx), std::move(b_rx)));
  a_feeder.join();
  b_feeder.join();
  const long expected = static_cast<long>(kPerQueue) * (kPerQueue - 1) / 2;
  EXPECT_EQ(sums[0], expected);
  EXPECT_EQ(sums[1], expected);
}

}  // namespace
}  // namespace korvane::rt
