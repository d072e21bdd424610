#include "rt/sync/mpsc.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;
using testing::settle;
using testing::Tracked;

class MpscTest : public ::testing::Test {
 protected:
  // One io thread: tasks spawned one after another reach their waits in that order.
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
};

TEST_F(MpscTest, TrySendRefusesWithFullOrClosedAndHandsTheValueBack) {
  auto [tx, rx] = mpsc::bounded<Tracked>(2);
  EXPECT_TRUE(tx.try_send(Tracked{live, 1}).has_value());
  EXPECT_TRUE(tx.try_send(Tracked{live, 2}).has_value());
  auto full = tx.try_send(Tracked{live, 3});
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, mpsc::TrySendErrorKind::Full);
  EXPECT_EQ(full.error().value.id, 3);
  EXPECT_EQ(mpsc::to_string(full.error().kind), "queue full");

  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send(Tracked{live, 4});
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, mpsc::TrySendErrorKind::Closed);
  EXPECT_EQ(closed.error().value.id, 4);
}

// Whatever ends the queue (every sender gone, the receiver's close), what is buffered comes out
// first, in order, and only then does the receiver see it closed.
TEST_F(MpscTest, TheReceiverDrainsBeforeItSeesTheQueueClosed) {
  auto bounded_after_senders_gone = [] {
    auto [tx, rx] = mpsc::bounded<int>(4);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(tx.try_send(i).has_value());
    { auto gone = std::move(tx); }
    return std::move(rx);
  };
  auto unbounded_after_close = [] {
    auto [tx, rx] = mpsc::unbounded<int>();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(tx.send(i).has_value());
    rx.close();
    EXPECT_FALSE(tx.send(4).has_value());
    return std::move(rx);
  };
  for (auto* make : {+bounded_after_senders_gone, +unbounded_after_close}) {
    auto rx = make();
    auto received = block_on(runtime, [](mpsc::Receiver<int>& r) -> Awaitable<std::vector<int>> {
      std::vector<int> values;
      while (auto value = co_await r.recv()) values.push_back(*value);
      co_return values;
    }(rx));
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  }
}

TEST_F(MpscTest, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = mpsc::unbounded<int>();
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  ASSERT_TRUE(tx.send(7).has_value());
  EXPECT_EQ(rx.try_recv(), 7);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

// Dropping the receiver destroys what is buffered at once and wakes a waiting reserver and a
// closed() waiter.
TEST_F(MpscTest, ADroppedReceiverDestroysTheBufferAndWakesReserversWithClosed) {
  auto [tx, rx] = mpsc::bounded<Tracked>(1);
  ASSERT_TRUE(tx.try_send(Tracked{live, 1}).has_value());
  auto reserver = spawn(runtime, [](mpsc::Sender<Tracked> s) -> Awaitable<bool> {
    auto permit = co_await s.reserve();
    co_return !permit && permit.error() == mpsc::ReserveError::Closed;
  }(tx));
  auto watcher = spawn(runtime, [](mpsc::Sender<Tracked> s) -> Awaitable<void> { co_await s.closed(); }(tx));
  block_on(runtime, settle());
  EXPECT_FALSE(reserver.is_finished());
  EXPECT_FALSE(watcher.is_finished());
  EXPECT_EQ(live->load(), 1);

  { auto gone = std::move(rx); }
  EXPECT_EQ(live->load(), 0);
  EXPECT_EQ(block_on(runtime, reserver.join()), true);
  EXPECT_TRUE(block_on(runtime, watcher.join()).has_value());
}

TEST_F(MpscTest, SendWaitsForAFreeSlot) {
  auto [tx, rx] = mpsc::bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  auto sender = spawn(runtime, [](mpsc::Sender<int> s) -> Awaitable<bool> {
    co_return (co_await s.send(2)).has_value();
  }(tx));
  block_on(runtime, settle());
  EXPECT_FALSE(sender.is_finished());
  auto received = block_on(runtime, [](mpsc::Receiver<int>& r) -> Awaitable<std::vector<int>> {
    std::vector<int> values;
    values.push_back(*co_await r.recv());
    values.push_back(*co_await r.recv());
    co_return values;
  }(rx));
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
  EXPECT_EQ(block_on(runtime, sender.join()), true);
}

// Senders waiting for a slot get one in the order they came, and nobody who comes later (not
// even try_send) jumps the line.
TEST_F(MpscTest, WaitingSendersAreServedFirstComeFirstServed) {
  auto [tx, rx] = mpsc::bounded<int>(1);
  ASSERT_TRUE(tx.try_send(0).has_value());
  std::vector<JoinHandle<bool>> senders;
  for (int id = 1; id <= 4; ++id) {
    senders.push_back(spawn(runtime, [](mpsc::Sender<int> s, int value) -> Awaitable<bool> {
      co_return (co_await s.send(value)).has_value();
    }(tx, id)));
    block_on(runtime, settle());
  }
  auto received = block_on(runtime, [](mpsc::Receiver<int>& r, mpsc::Sender<int>& s) -> Awaitable<std::vector<int>> {
    std::vector<int> values;
    for (int i = 0; i < 5; ++i) {
      values.push_back(*co_await r.recv());
      // A slot was just freed, but it belongs to the first waiter.
      if (i < 4) {
        EXPECT_EQ(s.try_send(99).error().kind, mpsc::TrySendErrorKind::Full);
      }
      co_await settle();
    }
    co_return values;
  }(rx, tx));
  EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4}));
  for (auto& s : senders) EXPECT_EQ(block_on(runtime, s.join()), true);
}

TEST_F(MpscTest, APermitSendsWithoutWaitingAndFreesItsSlotWhenDroppedUnused) {
  auto [tx, rx] = mpsc::bounded<int>(1);
  {
    auto permit = block_on(runtime, tx.reserve());
    ASSERT_TRUE(permit.has_value());
    EXPECT_EQ(tx.try_send(1).error().kind, mpsc::TrySendErrorKind::Full);
  }
  EXPECT_TRUE(tx.try_send(1).has_value());
  EXPECT_EQ(rx.try_recv(), 1);

  auto permit = block_on(runtime, tx.reserve());
  ASSERT_TRUE(permit.has_value());
  std::move(*permit).send(2);
  EXPECT_EQ(rx.try_recv(), 2);
}

// A permit holds a sender of its own: with every other sender gone the receiver still waits
// for it, and still gets what it sends after the receiver's close().
TEST_F(MpscTest, AnOutstandingPermitKeepsTheQueueOpenForTheReceiver) {
  auto [tx, rx] = mpsc::bounded<int>(2);
  auto permit = block_on(runtime, tx.reserve());
  ASSERT_TRUE(permit.has_value());
  { auto gone = std::move(tx); }
  rx.close();
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  std::move(*permit).send(5);
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

// An aborted reserver leaves the line: the slot freed next goes to the one behind it.
TEST_F(MpscTest, ACancelledReserveTakesNoSlot) {
  auto [tx, rx] = mpsc::bounded<int>(1);
  ASSERT_TRUE(tx.try_send(0).has_value());
  auto first = spawn(runtime, [](mpsc::Sender<int> s) -> Awaitable<bool> { co_return (co_await s.reserve()).has_value(); }(tx));
  block_on(runtime, settle());
  auto second = spawn(runtime, [](mpsc::Sender<int> s) -> Awaitable<bool> { co_return (co_await s.send(2)).has_value(); }(tx));
  block_on(runtime, settle());
  first.abort();
  EXPECT_TRUE(block_on(runtime, first.join()).error().is_cancelled());
  EXPECT_EQ(rx.try_recv(), 0);
  EXPECT_EQ(block_on(runtime, second.join()), true);
  EXPECT_EQ(rx.try_recv(), 2);
}

// A wake-up never runs the woken task inline: not on the sending thread, and not inside the
// sending task's turn on the same io thread.
TEST_F(MpscTest, TheReceiverResumesLaterOnItsOwnIoThread) {
  auto [tx, rx] = mpsc::unbounded<int>();
  auto sender_done = std::make_shared<std::atomic<bool>>(false);
  auto receiver = spawn(runtime, [](mpsc::Receiver<int> r, std::shared_ptr<std::atomic<bool>> done) -> Awaitable<bool> {
    (void)co_await r.recv();
    co_return is_io_thread() && done->load();
  }(std::move(rx), sender_done));
  block_on(runtime, settle());
  block_on(runtime, [](mpsc::UnboundedSender<int>& s, std::shared_ptr<std::atomic<bool>> done) -> Awaitable<void> {
    (void)s.send(1);
    done->store(true);  // before the receiver can run: the only io thread is still ours
    co_return;
  }(tx, sender_done));
  EXPECT_EQ(block_on(runtime, receiver.join()), true);

  auto [tx2, rx2] = mpsc::unbounded<std::thread::id>();
  auto thread_receiver = spawn(runtime, [](mpsc::Receiver<std::thread::id> r) -> Awaitable<bool> {
    auto sender_thread = co_await r.recv();
    co_return *sender_thread != std::this_thread::get_id() && is_io_thread();
  }(std::move(rx2)));
  block_on(runtime, settle());
  std::thread plain{[s = std::move(tx2)]() mutable { (void)s.send(std::this_thread::get_id()); }};
  plain.join();
  EXPECT_EQ(block_on(runtime, thread_receiver.join()), true);
}

// Wake-ups left for later and handed to an io job wake every receiver: from a task (the job runs
// after the sending task's turn) and from a plain thread (they are made at once).
TEST_F(MpscTest, DeferredWakesHandedToAnIoJobWakeEveryReceiver) {
  constexpr int kReceivers = 3;
  auto receive_all = [this](std::vector<mpsc::Sender<int>>& senders) {
    std::vector<JoinHandle<int>> receivers;
    for (int n = 0; n < kReceivers; ++n) {
      auto [tx, rx] = mpsc::bounded<int>(1);
      senders.push_back(std::move(tx));
      receivers.push_back(spawn(runtime, [](mpsc::Receiver<int> r) -> Awaitable<int> {
        auto value = co_await r.recv();
        co_return value.value_or(-1);
      }(std::move(rx))));
    }
    block_on(runtime, settle());
    return receivers;
  };
  auto send_each = [](std::vector<mpsc::Sender<int>>& senders, int value) {
    mpsc::DeferredWakes wakes;
    for (auto& sender : senders) EXPECT_TRUE(sender.try_send_waking_later(value, wakes).has_value());
    EXPECT_EQ(wakes.size(), senders.size());
    mpsc::wake_from_io_job(std::move(wakes));
    EXPECT_EQ(wakes.size(), 0U);
  };

  std::vector<mpsc::Sender<int>> from_task;
  auto task_receivers = receive_all(from_task);
  block_on(runtime, [](std::vector<mpsc::Sender<int>>& senders, decltype(send_each)& send) -> Awaitable<void> {
    send(senders, 7);
    co_return;
  }(from_task, send_each));
  for (auto& receiver : task_receivers) EXPECT_EQ(block_on(runtime, receiver.join()), 7);

  std::vector<mpsc::Sender<int>> from_thread;
  auto thread_receivers = receive_all(from_thread);
  std::thread plain{[&] { send_each(from_thread, 9); }};
  plain.join();
  for (auto& receiver : thread_receivers) EXPECT_EQ(block_on(runtime, receiver.join()), 9);
}

// A wake-up made as a continuation still reaches its receiver, after the sending task's turn:
// from a task on an io thread (one receiver: resumed on that thread), from a task with several
// receivers, and from a plain thread (made at once).
TEST_F(MpscTest, WakesMadeAsContinuationsWakeEveryReceiverAfterTheSendersTurn) {
  struct Row {
    int receivers;
    bool from_task;
  };
  for (const Row row : {Row{1, true}, Row{3, true}, Row{1, false}}) {
    auto sender_done = std::make_shared<std::atomic<bool>>(false);
    std::vector<mpsc::Sender<int>> senders;
    std::vector<JoinHandle<bool>> receivers;
    for (int n = 0; n < row.receivers; ++n) {
      auto [tx, rx] = mpsc::bounded<int>(1);
      senders.push_back(std::move(tx));
      receivers.push_back(spawn(runtime, [](mpsc::Receiver<int> r, std::shared_ptr<std::atomic<bool>> done)
                                             -> Awaitable<bool> {
        auto value = co_await r.recv();
        co_return value == 5 && done->load() && is_io_thread();
      }(std::move(rx), sender_done)));
    }
    block_on(runtime, settle());
    auto send_each = [&] {
      if (!row.from_task) sender_done->store(true);  // a plain thread's wake-ups are made at once
      mpsc::DeferredWakes wakes;
      for (auto& sender : senders) EXPECT_TRUE(sender.try_send_waking_later(5, wakes).has_value());
      mpsc::wake_as_continuation(std::move(wakes));
      sender_done->store(true);  // on the only io thread, before any receiver can run
    };
    if (row.from_task) {
      block_on(runtime, [](decltype(send_each)& send) -> Awaitable<void> {
        send();
        co_return;
      }(send_each));
    } else {
      std::thread plain{send_each};
      plain.join();
    }
    for (auto& receiver : receivers) {
      EXPECT_EQ(block_on(runtime, receiver.join()), true) << row.receivers << " " << row.from_task;
    }
  }
}

TEST_F(MpscTest, UnboundedSendsNeverWait) {
  auto [tx, rx] = mpsc::unbounded<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i).has_value());
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.try_recv(), i);
}

// The blocking receive of a named thread: a value from a task, the time limit, and closed.
TEST_F(MpscTest, BlockingRecvForOnAPlainThread) {
  auto [tx, rx] = mpsc::bounded<int>(4);
  auto [timed_out, wait_for_timeout] = oneshot::channel<void>();
  std::thread reader{[&rx, &timed_out] {
    EXPECT_EQ(rx.blocking_recv_for(std::chrono::seconds{20}), 1);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.blocking_recv_for(std::chrono::milliseconds{30}).error(), RecvTimeoutError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds{30});
    EXPECT_TRUE(std::move(timed_out).send());
    EXPECT_EQ(rx.blocking_recv_for(std::chrono::seconds{20}).error(), RecvTimeoutError::Closed);
    // A limit too large to add to the clock means no limit, not an instant in the past.
    EXPECT_EQ(rx.blocking_recv_for(std::chrono::seconds::max()).error(), RecvTimeoutError::Closed);
  }};
  auto sender = spawn(runtime, [](mpsc::Sender<int> s, oneshot::Receiver<void> reader_timed_out) -> Awaitable<void> {
    co_await s.send(1);
    (void)co_await reader_timed_out.recv();  // the queue stays open until then
  }(std::move(tx), std::move(wait_for_timeout)));
  (void)block_on(runtime, sender.join());
  reader.join();
}

// Many producers (tasks on four io threads and plain threads) against one receiving task, with a
// queue much smaller than the traffic: every message arrives exactly once and each producer's
// messages in the order sent.
TEST(MpscStressTest, ManyProducersOneReceiver) {
  Runtime runtime{RuntimeOptions{.io_threads = 4}};
  constexpr int kTaskProducers = 6;
  constexpr int kThreadProducers = 3;
  constexpr int kPerProducer = 3000;
  constexpr int kProducers = kTaskProducers + kThreadProducers;
  auto [tx, rx] = mpsc::bounded<std::pair<int, int>>(8);

  auto receiver = spawn(runtime, [](mpsc::Receiver<std::pair<int, int>> r) -> Awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    int out_of_order = 0;
    while (auto message = co_await r.recv()) {
      auto [producer, seq] = *message;
      if (seq != next[producer]) ++out_of_order;
      next[producer] = seq + 1;
    }
    next.push_back(out_of_order);
    co_return next;
  }(std::move(rx)));

  std::vector<JoinHandle<void>> tasks;
  for (int p = 0; p < kTaskProducers; ++p) {
    tasks.push_back(spawn(runtime, [](mpsc::Sender<std::pair<int, int>> s, int producer) -> Awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        if (i % 2 == 0) {
          (void)co_await s.send({producer, i});
        } else {
          auto permit = co_await s.reserve();
          std::move(*permit).send({producer, i});
        }
      }
    }(tx, p)));
  }
  std::vector<std::thread> threads;
  for (int p = kTaskProducers; p < kProducers; ++p) {
    threads.emplace_back([s = tx, p]() mutable {
      for (int i = 0; i < kPerProducer;) {
        if (s.try_send({p, i}).has_value()) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  { auto gone = std::move(tx); }
  for (auto& t : tasks) (void)block_on(runtime, t.join());
  for (auto& t : threads) t.join();
  auto seen = block_on(runtime, receiver.join());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->back(), 0) << "messages out of order";
  seen->pop_back();
  EXPECT_EQ(*seen, std::vector<int>(kProducers, kPerProducer));
}

}  // namespace
}  // namespace korvane::rt
