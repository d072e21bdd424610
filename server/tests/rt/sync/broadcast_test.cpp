#include "rt/sync/broadcast.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "test_support.hpp"

namespace korvane::rt::broadcast_tests {
namespace {

using broadcast::RecvError;
using broadcast::RecvErrorKind;
using testing::kPatience;
using testing::settle;

constexpr RecvError kEmpty{RecvErrorKind::Empty, 0};

TEST(BroadcastTest, EveryReceiverSeesOnlyWhatWasSentAfterItSubscribed) {
  broadcast::Sender<std::string> sender(4);
  EXPECT_EQ(sender.send("before anyone"), 0u);
  auto first = sender.subscribe();
  EXPECT_EQ(sender.send("a"), 1u);
  auto second = sender.subscribe();
  EXPECT_EQ(sender.send("b"), 2u);
  EXPECT_EQ(first.try_recv(), "a");
  EXPECT_EQ(first.try_recv(), "b");
  EXPECT_EQ(first.try_recv(), std::unexpected(kEmpty));
  EXPECT_EQ(second.try_recv(), "b");
  EXPECT_EQ(second.try_recv(), std::unexpected(kEmpty));
}

TEST(BroadcastTest, ALaggingReceiverIsToldHowManyItLostAndGoesOnWithTheOldestKept) {
  broadcast::Sender<int> sender(3);
  auto slow = sender.subscribe();
  auto fast = sender.subscribe();
  for (int value = 1; value <= 5; ++value) {
    sender.send(value);
    EXPECT_EQ(fast.try_recv(), value);
  }
  EXPECT_EQ(slow.try_recv(), std::unexpected(RecvError{RecvErrorKind::Lagged, 2}));
  EXPECT_EQ(slow.try_recv(), 3);
  EXPECT_EQ(slow.try_recv(), 4);
  EXPECT_EQ(slow.try_recv(), 5);
  EXPECT_EQ(slow.try_recv(), std::unexpected(kEmpty));
}

TEST(BroadcastTest, TheQueueClosesWithItsLastSenderAfterTheRestIsTaken) {
  std::optional<broadcast::Sender<int>> sender(std::in_place, 2);
  auto receiver = sender->subscribe();
  std::optional<broadcast::Sender<int>> copy(*sender);
  sender->send(7);
  sender.reset();
  EXPECT_EQ(receiver.try_recv(), 7);
  EXPECT_EQ(receiver.try_recv(), std::unexpected(kEmpty));  // a copy still sends
  copy.reset();
  EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError{RecvErrorKind::Closed, 0}));
}

TEST(BroadcastTest, AWaitingReceiverWakesForASendAndForTheClose) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  std::optional<broadcast::Sender<int>> sender(std::in_place, 2);
  auto waiter = spawn(runtime, [](broadcast::Receiver<int> receiver) -> Awaitable<std::pair<int, RecvErrorKind>> {
    auto value = co_await receiver.recv();
    auto end = co_await receiver.recv();
    co_return std::pair{value.value_or(-1), end ? RecvErrorKind::Empty : end.error().kind};
  }(sender->subscribe()));
  block_on(runtime, settle());
  EXPECT_FALSE(waiter.is_finished());
  sender->send(42);
  block_on(runtime, settle());
  sender.reset();
  auto result = block_on(runtime, timeout(kPatience, waiter.join()));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, (std::pair{42, RecvErrorKind::Closed}));
}

TEST(BroadcastTest, AsABranchOfASelectItWakesForASendAndALosingBranchTakesNothing) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  broadcast::Sender<int> sender(2);
  auto receiver = sender.subscribe();
  auto [stop_tx, stop_rx] = mpsc::bounded<int>(1);
  // Nothing ready: the select parks until the send.
  auto waiter = spawn(runtime, [](broadcast::Receiver<int>& values, mpsc::Receiver<int>& stop) -> Awaitable<int> {
    auto won = co_await select_biased(stop.recv_branch(), values.recv_branch());
    if (won.index() != 1) co_return -1;
    co_return std::get<1>(won).value_or(-2);
  }(receiver, stop_rx));
  block_on(runtime, settle());
  EXPECT_FALSE(waiter.is_finished());
  sender.send(5);
  auto woke = block_on(runtime, timeout(kPatience, waiter.join()));
  ASSERT_TRUE(woke.has_value() && woke->has_value());
  EXPECT_EQ(**woke, 5);

  // Both ready, the first branch wins and the value stays for the next receive.
  sender.send(6);
  ASSERT_TRUE(stop_tx.try_send(1));
  auto won = block_on(runtime, select_biased(stop_rx.recv_branch(), receiver.recv_branch()));
  EXPECT_EQ(won.index(), 0u);
  EXPECT_EQ(receiver.try_recv(), 6);
}

}  // namespace
}  // namespace korvane::rt::broadcast_tests
