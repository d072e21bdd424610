#include "rt/sync/oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using testing::Tracked;

class OneshotTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
};

TEST_F(OneshotTest, TheReceiverGetsTheValueOnceSent) {
  auto [tx, rx] = oneshot::channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  auto waiter = spawn(runtime, [](oneshot::Receiver<std::string> r) -> Awaitable<std::string> {
    co_return (co_await r.recv()).value();
  }(std::move(rx)));
  EXPECT_TRUE(std::move(tx).send("done").has_value());
  EXPECT_EQ(block_on(runtime, waiter.join()), "done");
}

TEST_F(OneshotTest, ADroppedSenderMeansClosed) {
  auto [tx, rx] = oneshot::channel<int>();
  { auto gone = std::move(tx); }
  EXPECT_EQ(block_on(runtime, rx.recv()).error(), RecvError::Closed);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

// With the receiver gone the value comes back to the sender, untouched.
TEST_F(OneshotTest, ASendToADroppedReceiverGivesTheValueBack) {
  auto live = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = oneshot::channel<Tracked>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto back = std::move(tx).send(Tracked{live, 9});
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().id, 9);
}

TEST_F(OneshotTest, AValueNeverTakenIsDestroyedWithTheReceiver) {
  auto live = std::make_shared<std::atomic<int>>(0);
  {
    auto [tx, rx] = oneshot::channel<Tracked>();
    ASSERT_TRUE(std::move(tx).send(Tracked{live}).has_value());
    EXPECT_EQ(live->load(), 1);
  }
  EXPECT_EQ(live->load(), 0);
}

TEST_F(OneshotTest, VoidCarriesOnlyTheSignal) {
  auto [tx, rx] = oneshot::channel<void>();
  EXPECT_TRUE(std::move(tx).send());
  EXPECT_TRUE(block_on(runtime, rx.recv()).has_value());

  auto [late, gone] = oneshot::channel<void>();
  { auto dropped = std::move(gone); }
  EXPECT_FALSE(std::move(late).send());
}

// The acknowledgement wait of a plain thread: the time limit, then the value from a task.
TEST_F(OneshotTest, BlockingRecvForOnAPlainThread) {
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_EQ(rx.blocking_recv_for(std::chrono::milliseconds{20}).error(), RecvTimeoutError::Timeout);
  auto sender = spawn(runtime, [](oneshot::Sender<int> s) -> Awaitable<void> {
    co_await sleep_until(Clock::now() + std::chrono::milliseconds{10});
    (void)std::move(s).send(4);
  }(std::move(tx)));
  EXPECT_EQ(rx.blocking_recv_for(std::chrono::seconds{20}), 4);
  (void)block_on(runtime, sender.join());

  auto [never, waiting] = oneshot::channel<int>();
  std::thread dropper{[s = std::move(never)]() mutable { auto gone = std::move(s); }};
  EXPECT_EQ(waiting.blocking_recv_for(std::chrono::seconds{20}).error(), RecvTimeoutError::Closed);
  dropper.join();
}

}  // namespace
}  // namespace korvane::rt
