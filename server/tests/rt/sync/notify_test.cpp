#include "rt/sync/notify.hpp"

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

using testing::kPatience;
using testing::settle;

class NotifyTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
};

TEST_F(NotifyTest, ANotifyOneWithNobodyWaitingIsKeptForTheNextWait) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // one kept, not two
  EXPECT_TRUE(block_on(runtime, timeout(kPatience, notify.wait())).has_value());
  auto waiter = spawn(runtime, [](Notify& n) -> Awaitable<void> { co_await n.wait(); }(notify));
  block_on(runtime, settle());
  EXPECT_FALSE(waiter.is_finished());
  notify.notify_one();
  EXPECT_TRUE(block_on(runtime, waiter.join()).has_value());
}

TEST_F(NotifyTest, NotifyOneWakesWaitersInOrder) {
  Notify notify;
  auto order = std::make_shared<std::vector<int>>();
  std::vector<JoinHandle<void>> waiters;
  for (int id = 0; id < 3; ++id) {
    waiters.push_back(spawn(runtime, [](Notify& n, int me, std::shared_ptr<std::vector<int>> out) -> Awaitable<void> {
      co_await n.wait();
      out->push_back(me);
    }(notify, id, order)));
    block_on(runtime, settle());
  }
  for (int i = 0; i < 3; ++i) {
    notify.notify_one();
    block_on(runtime, settle());
    EXPECT_EQ(order->size(), static_cast<std::size_t>(i + 1));
  }
  for (auto& w : waiters) (void)block_on(runtime, w.join());
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
}

// notify_waiters reaches every wait made before it, even one not yet enabled or awaited, and
// stores nothing for later waits.
TEST_F(NotifyTest, NotifyWaitersReachesWaitsMadeBeforeIt) {
  Notify notify;
  auto made_before = notify.notified();
  notify.notify_waiters();
  auto made_after = notify.notified();
  EXPECT_TRUE(block_on(runtime, timeout(kPatience, wait(std::move(made_before)))).has_value());
  auto later = spawn(runtime, [](Notified n) -> Awaitable<void> { co_await wait(std::move(n)); }(std::move(made_after)));
  block_on(runtime, settle());
  EXPECT_FALSE(later.is_finished());
  later.abort();
  (void)block_on(runtime, later.join());
}

// A wait chosen by notify_one and then dropped passes the notification on.
TEST_F(NotifyTest, ADroppedChosenWaitPassesTheNotificationOn) {
  Notify notify;
  auto first = notify.notified();
  first.enable();
  auto second = notify.notified();
  second.enable();
  notify.notify_one();  // goes to `first`
  { auto gone = std::move(first); }
  EXPECT_TRUE(block_on(runtime, timeout(kPatience, wait(std::move(second)))).has_value());
}

// The pattern that must not lose a wake-up: enable, check the condition, then wait. A thread
// sets the flag and notifies at any moment in between; over many rounds the waiter never hangs.
TEST(NotifyStressTest, NoWakeUpIsLostBetweenCheckAndWait) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  Notify notify;
  std::atomic<int> published{0};
  constexpr int kRounds = 3000;
  std::thread publisher{[&] {
    for (int round = 1; round <= kRounds; ++round) {
      published.store(round);
      notify.notify_waiters();
      if (round % 7 == 0) std::this_thread::yield();
    }
  }};
  auto seen = block_on(runtime, [](Notify& n, std::atomic<int>& value) -> Awaitable<int> {
    int last = 0;
    while (last < kRounds) {
      auto notified = n.notified();
      notified.enable();
      if (int now = value.load(); now != last) {
        last = now;
        continue;
      }
      co_await wait(std::move(notified));
    }
    co_return last;
  }(notify, published));
  publisher.join();
  EXPECT_EQ(seen, kRounds);
}

}  // namespace
}  // namespace korvane::rt
