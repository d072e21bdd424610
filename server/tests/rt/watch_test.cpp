#include "rt/watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/blocking.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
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

}  // namespace
}  // namespace korvane::rt
