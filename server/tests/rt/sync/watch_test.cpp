#include "rt/sync/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using testing::settle;

class WatchTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
};

// Changes made while a receiver is busy are seen as one change, with the latest value.
TEST_F(WatchTest, AReceiverSeesTheLatestValueOnce) {
  auto [tx, rx] = watch::channel<std::string>("start");
  EXPECT_EQ(rx.borrow(), "start");
  EXPECT_EQ(rx.has_changed(), false);
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  EXPECT_EQ(rx.has_changed(), true);
  EXPECT_TRUE(block_on(runtime, rx.changed()).has_value());
  EXPECT_EQ(rx.borrow(), "b");
  EXPECT_EQ(rx.has_changed(), false);
  EXPECT_EQ(tx.borrow(), "b");
}

// A read in place sees the latest value and, as borrow does, leaves it unseen.
TEST_F(WatchTest, AReadInPlaceSeesTheLatestValueAndLeavesItUnseen) {
  auto [tx, rx] = watch::channel<std::string>("start");
  EXPECT_EQ(rx.read_in_place([](const std::string& value) { return value.size(); }), 5u);
  EXPECT_TRUE(tx.send("ab"));
  EXPECT_EQ(rx.read_in_place([](const std::string& value) { return value; }), "ab");
  EXPECT_EQ(rx.has_changed(), true);
}

TEST_F(WatchTest, ChangedWaitsForTheNextSend) {
  auto [tx, rx] = watch::channel<int>(0);
  auto waiter = spawn(runtime, [](watch::Receiver<int> r) -> Awaitable<int> {
    (void)co_await r.changed();
    co_return r.borrow_and_update();
  }(rx));
  block_on(runtime, settle());
  EXPECT_FALSE(waiter.is_finished());
  EXPECT_TRUE(tx.send(5));
  EXPECT_EQ(block_on(runtime, waiter.join()), 5);
}

// A send with no receiver left stores nothing and says so; a receiver made later by subscribe()
// starts from the value that is there.
TEST_F(WatchTest, ASendWithoutReceiversStoresNothing) {
  auto [tx, rx] = watch::channel<int>(1);
  EXPECT_EQ(tx.receiver_count(), 1u);
  auto copy = rx;
  EXPECT_EQ(tx.receiver_count(), 2u);
  { auto gone = std::move(rx); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(tx.borrow(), 1);

  auto late = tx.subscribe();
  EXPECT_EQ(late.borrow(), 1);
  EXPECT_EQ(late.has_changed(), false);
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(late.has_changed(), true);
}

// Once every sender is gone, a receiver first sees the last change it missed, then Closed.
TEST_F(WatchTest, AClosedChannelGivesItsLastChangeBeforeClosed) {
  auto [tx, rx] = watch::channel<int>(0);
  auto second = tx;
  EXPECT_TRUE(tx.send(7));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.has_changed(), true);  // one sender is left
  { auto gone = std::move(second); }
  EXPECT_TRUE(block_on(runtime, rx.changed()).has_value());
  EXPECT_EQ(rx.borrow(), 7);
  EXPECT_EQ(block_on(runtime, rx.changed()).error(), RecvError::Closed);
  EXPECT_EQ(rx.has_changed().error(), RecvError::Closed);
}

TEST_F(WatchTest, AWaitingReceiverIsWokenWithClosed) {
  auto [tx, rx] = watch::channel<int>(0);
  auto waiter = spawn(runtime, [](watch::Receiver<int> r) -> Awaitable<bool> {
    co_return (co_await r.changed()).has_value();
  }(rx));
  block_on(runtime, settle());
  { auto gone = std::move(tx); }
  EXPECT_EQ(block_on(runtime, waiter.join()), false);
}

TEST_F(WatchTest, VoidSignalsChangesOnly) {
  auto [tx, rx] = watch::channel();
  auto waiter = spawn(runtime, [](watch::Receiver<void> r) -> Awaitable<bool> {
    co_return (co_await r.changed()).has_value();
  }(rx));
  block_on(runtime, settle());
  EXPECT_TRUE(tx.send());
  EXPECT_EQ(block_on(runtime, waiter.join()), true);
}

// A relayed channel: a send wakes the first waiting receiver only; that receiver's wait wakes
// every other one when it next polls or when it is dropped (cancelled, or losing a select).
// Each receiver's branch is polled by hand, so that who has been woken can be read off its
// waker without any timing.
namespace relay {

bool was_woken(detail::PollContext& cx) {
  return cx.waker()->wait_blocking(std::chrono::steady_clock::now());
}

struct Waiting {
  watch::Receiver<int> receiver;
  std::optional<watch::Receiver<int>::ChangedBranch> branch;
  detail::PollContext cx;
  explicit Waiting(watch::Receiver<int> r) : receiver(std::move(r)) {
    branch.emplace(receiver.changed_branch());
  }
  bool ready() { return branch->poll(cx).has_value(); }
};

TEST(RelayedWatchTest, OneSendWakesOneReceiverWhichWakesTheRest) {
  enum class CarrierDoes { Polls, IsDropped };
  struct Row {
    const char* name;
    CarrierDoes carrier;
    int sends_before_the_relay;
  };
  const Row rows[] = {
      {"the first woken polls", CarrierDoes::Polls, 1},
      {"the first woken is dropped unpolled", CarrierDoes::IsDropped, 1},
      {"sends before the relay ran are one change", CarrierDoes::Polls, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [tx, rx] = watch::relayed_channel<int>(0);
    std::vector<std::unique_ptr<Waiting>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<Waiting>(tx.subscribe()));
    for (auto& one : waiting) ASSERT_FALSE(one->ready());
    for (int i = 1; i <= row.sends_before_the_relay; ++i) ASSERT_TRUE(tx.send(i));
    EXPECT_TRUE(was_woken(waiting[0]->cx));
    for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(was_woken(waiting[i]->cx)) << i;

    if (row.carrier == CarrierDoes::Polls) {
      EXPECT_TRUE(waiting[0]->ready());
      EXPECT_EQ(waiting[0]->receiver.borrow_and_update(), row.sends_before_the_relay);
    } else {
      waiting[0]->branch.reset();
    }
    for (std::size_t i = 1; i < waiting.size(); ++i) {
      EXPECT_TRUE(was_woken(waiting[i]->cx)) << i;
      EXPECT_TRUE(waiting[i]->ready()) << i;
      EXPECT_EQ(waiting[i]->receiver.borrow_and_update(), row.sends_before_the_relay) << i;  // the latest wins
    }
  }
}

// A receiver that is the only one waiting is woken directly; a receiver subscribed after the
// sends starts at the newest value and waits for the next one.
TEST(RelayedWatchTest, ALoneWaiterIsWokenAndALateSubscriberSeesTheNewest) {
  auto [tx, rx] = watch::relayed_channel<int>(0);
  Waiting alone(std::move(rx));
  ASSERT_FALSE(alone.ready());
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  EXPECT_TRUE(was_woken(alone.cx));
  EXPECT_TRUE(alone.ready());

  Waiting late(tx.subscribe());
  EXPECT_EQ(late.receiver.borrow(), 2);
  EXPECT_FALSE(late.ready());
  ASSERT_TRUE(tx.send(3));
  EXPECT_TRUE(was_woken(late.cx));
  EXPECT_TRUE(late.ready());
  EXPECT_EQ(late.receiver.borrow_and_update(), 3);
}

// Dropping the last sender wakes every waiting receiver with Closed, also while a relay is
// still owed.
TEST(RelayedWatchTest, ClosingEndsEveryWait) {
  for (const bool relay_pending : {false, true}) {
    SCOPED_TRACE(relay_pending ? "a relay owed" : "no relay owed");
    auto [tx, rx] = watch::relayed_channel<int>(0);
    std::vector<std::unique_ptr<Waiting>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(std::make_unique<Waiting>(tx.subscribe()));
    for (auto& one : waiting) ASSERT_FALSE(one->ready());
    if (relay_pending) {
      ASSERT_TRUE(tx.send(1));
    }
    { auto gone = std::move(tx); }
    for (auto& one : waiting) {
      EXPECT_TRUE(was_woken(one->cx));
      if (relay_pending) {
        EXPECT_TRUE(one->ready());  // the final value first
      }
      const auto closed = one->branch->poll(one->cx);
      ASSERT_TRUE(closed.has_value());
      EXPECT_EQ(closed->error(), RecvError::Closed);
    }
  }
}

// Receivers on two io threads follow a publisher on a plain thread: each sees the values rising,
// the final one last, and then Closed once the publisher is gone, also while a relay is under way.
TEST(RelayedWatchTest, EveryReceiverSeesTheFinalValueAndThenClosed) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  constexpr int kFinal = 2000;
  auto [tx, rx] = watch::relayed_channel<int>(0);
  std::vector<JoinHandle<bool>> receivers;
  for (int i = 0; i < 24; ++i) {
    receivers.push_back(spawn(runtime, [](watch::Receiver<int> r) -> Awaitable<bool> {
      int last = 0;
      for (;;) {
        if (!co_await r.changed()) co_return last == kFinal;
        const int value = r.borrow_and_update();
        if (value < last) co_return false;
        last = value;
      }
    }(tx.subscribe())));
  }
  { auto gone = std::move(rx); }
  std::thread publisher([sender = std::move(tx)]() mutable {
    for (int i = 1; i <= kFinal; ++i) (void)sender.send(i);
  });
  publisher.join();
  for (auto& one : receivers) EXPECT_TRUE(block_on(runtime, one.join()));
}

}  // namespace relay

}  // namespace
}  // namespace korvane::rt
