#include "rt/sync/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using testing::settle;

class SemaphoreTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
};

TEST_F(SemaphoreTest, TryAcquireTakesSeveralPermitsAtOnceOrNone) {
  Semaphore semaphore{5};
  auto three = semaphore.try_acquire(3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->count(), 3u);
  EXPECT_EQ(semaphore.available_permits(), 2u);
  auto refused = semaphore.try_acquire(3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TryAcquireError::NoPermits);
  EXPECT_EQ(semaphore.available_permits(), 2u);  // nothing partly taken
  three->release();
  EXPECT_EQ(semaphore.available_permits(), 5u);
}

TEST_F(SemaphoreTest, AddAndForgetPermits) {
  Semaphore semaphore{2};
  semaphore.add_permits(3);
  EXPECT_EQ(semaphore.available_permits(), 5u);
  EXPECT_EQ(semaphore.forget_permits(4), 4u);
  EXPECT_EQ(semaphore.forget_permits(4), 1u);  // only what is free
  EXPECT_EQ(semaphore.available_permits(), 0u);

  Semaphore other{1};
  other.try_acquire()->forget();
  EXPECT_EQ(other.available_permits(), 0u);
}

TEST_F(SemaphoreTest, AtMost2To61Minus1Permits) {
  Semaphore full{Semaphore::kMaxPermits};
  EXPECT_EQ(full.available_permits(), Semaphore::kMaxPermits);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ Semaphore too_many{Semaphore::kMaxPermits + 1}; }, "more than 2\\^61-1 permits");
  EXPECT_DEATH(full.add_permits(1), "more than 2\\^61-1 permits");
}

// The permit is an owned value: it moves into another task and gives its permit back there.
TEST_F(SemaphoreTest, APermitMovesIntoTheWorkItAdmits) {
  auto semaphore = std::make_shared<Semaphore>(1);
  auto permit = block_on(runtime, semaphore->acquire());
  ASSERT_TRUE(permit.has_value());
  auto release = std::make_shared<testing::Gate>();
  auto worker = spawn(runtime, [](SemaphorePermit held, std::shared_ptr<testing::Gate> gate) -> Awaitable<void> {
    auto job = [gate] { gate->wait(); };
    co_await run_blocking(std::move(job));
    (void)held;
  }(std::move(*permit), release));
  EXPECT_EQ(semaphore->try_acquire().error(), TryAcquireError::NoPermits);
  release->open();
  (void)block_on(runtime, worker.join());
  EXPECT_EQ(semaphore->available_permits(), 1u);
}

// Waiters are served in the order they came, also when the first wants more than is free: it
// holds back smaller requests behind it.
TEST_F(SemaphoreTest, WaitersAreServedInOrderAndABigRequestHoldsBackLaterOnes) {
  Semaphore semaphore{0};
  auto order = std::make_shared<std::vector<int>>();
  std::vector<JoinHandle<void>> waiters;
  const std::uint64_t wants[] = {3, 1, 2};
  for (int id = 0; id < 3; ++id) {
    waiters.push_back(spawn(runtime, [](Semaphore& s, std::uint64_t n, int me,
                                        std::shared_ptr<std::vector<int>> out) -> Awaitable<void> {
      auto permit = co_await s.acquire(n);
      out->push_back(me);
      permit->forget();
    }(semaphore, wants[id], id, order)));
    block_on(runtime, settle());
  }
  semaphore.add_permits(2);  // enough for 1 and 2, but 0 is first and wants 3
  block_on(runtime, settle());
  EXPECT_TRUE(order->empty());
  EXPECT_EQ(semaphore.try_acquire().error(), TryAcquireError::NoPermits);  // no jumping the line
  semaphore.add_permits(4);
  for (auto& w : waiters) (void)block_on(runtime, w.join());
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
}

// An aborted waiter at the head of the line gives way: what is free goes to the next ones.
TEST_F(SemaphoreTest, ACancelledWaiterLeavesTheLineAndKeepsNothing) {
  Semaphore semaphore{1};
  auto big = spawn(runtime, [](Semaphore& s) -> Awaitable<void> { (void)co_await s.acquire(2); }(semaphore));
  block_on(runtime, settle());
  auto small = spawn(runtime, [](Semaphore& s) -> Awaitable<std::uint64_t> {
    co_return (co_await s.acquire(1))->count();
  }(semaphore));
  block_on(runtime, settle());
  EXPECT_FALSE(small.is_finished());
  big.abort();
  EXPECT_TRUE(block_on(runtime, big.join()).error().is_cancelled());
  EXPECT_EQ(block_on(runtime, small.join()), 1u);
  EXPECT_EQ(semaphore.available_permits(), 1u);
}

TEST_F(SemaphoreTest, CloseAnswersWaitingAndLaterAcquiresWithClosed) {
  Semaphore semaphore{1};
  auto held = semaphore.try_acquire();
  auto waiter = spawn(runtime, [](Semaphore& s) -> Awaitable<bool> {
    auto permit = co_await s.acquire();
    co_return !permit && permit.error() == AcquireError::Closed;
  }(semaphore));
  block_on(runtime, settle());
  semaphore.close();
  EXPECT_EQ(block_on(runtime, waiter.join()), true);
  EXPECT_EQ(semaphore.try_acquire().error(), TryAcquireError::Closed);
  EXPECT_EQ(block_on(runtime, semaphore.acquire()).error(), AcquireError::Closed);
  EXPECT_TRUE(semaphore.is_closed());
  held->release();  // a permit held across the close stays valid and goes back quietly
}

TEST_F(SemaphoreTest, BlockingAcquireOnAPlainThreadWaitsForATask) {
  Semaphore semaphore{0};
  std::thread waiter{[&] {
    auto permit = semaphore.blocking_acquire(2);
    EXPECT_TRUE(permit.has_value());
  }};
  block_on(runtime, [](Semaphore& s) -> Awaitable<void> {
    co_await sleep(std::chrono::milliseconds{20});
    s.add_permits(2);
  }(semaphore));
  waiter.join();
  EXPECT_EQ(semaphore.available_permits(), 2u);
}

// Tasks on several io threads (taking one or two permits) and plain threads share three permits:
// never more than three held at once, and every acquire is served.
TEST(SemaphoreStressTest, NoMoreHoldersThanPermits) {
  Runtime runtime{RuntimeOptions{.io_threads = 4}};
  auto semaphore = std::make_shared<Semaphore>(3);
  auto holders = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  // Counts the permits held while one holder has its n.
  auto hold = [holders, most](int n) {
    const int now = *holders += n;
    int seen = most->load();
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    *holders -= n;
  };
  constexpr int kRounds = 2000;
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(spawn(runtime, [](std::shared_ptr<Semaphore> s, decltype(hold) h, int n) -> Awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto permit = co_await s->acquire(n);
        h(n);
      }
    }(semaphore, hold, 1 + t % 2)));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([semaphore, hold] {
      for (int i = 0; i < kRounds; ++i) {
        auto permit = semaphore->blocking_acquire();
        hold(1);
      }
    });
  }
  for (auto& t : tasks) EXPECT_TRUE(block_on(runtime, t.join()).has_value());
  for (auto& t : threads) t.join();
  EXPECT_LE(most->load(), 3);
  EXPECT_EQ(semaphore->available_permits(), 3u);
}

}  // namespace
}  // namespace korvane::rt
