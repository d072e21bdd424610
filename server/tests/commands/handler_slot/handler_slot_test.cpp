// Event-handler slots: the bound on handlers running at once, the slot given back around a
// blocking wait and taken again in line, and no slot lost when handlers fail or are dropped.
#include "commands/handler_slot/handler_slot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::handler_slot {
namespace {

rt::Awaitable<void> settle() {
  for (int i = 0; i < 30; ++i) co_await boost::asio::post(boost::asio::use_awaitable);
}

// A blocking job as the handler sees it: a wait that ends when the test says so.
struct Job {
  std::optional<rt::oneshot::Sender<int>> finish;
  std::optional<rt::oneshot::Receiver<int>> done;
  Job() {
    auto [tx, rx] = rt::oneshot::channel<int>();
    finish.emplace(std::move(tx));
    done.emplace(std::move(rx));
  }
  rt::Awaitable<int> wait() {
    auto value = co_await done->recv();
    if (!value) throw std::runtime_error("job failed");
    co_return *value;
  }
};

class HandlerSlotTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  template <class F>
  void run(F body) {
    rt::block_on(runtime, body());
  }
};

TEST(HandlerSlotCount, HalfTheProcessorsFromOneToFour) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> table{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2},
                                                                    {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  for (auto [processors, slots] : table) EXPECT_EQ(handler_slot_count(processors), slots) << processors;
}

// A slot taken without waiting: granted while one is free, refused while every slot is held
// and while a handler waits in line for one (a freed slot goes to that handler first).
TEST_F(HandlerSlotTest, TryAcquireNeverTakesASlotAheadOfAWaitingHandler) {
  run([&]() -> rt::Awaitable<void> {
    HandlerSlots pool(1);
    auto first = pool.try_acquire();
    EXPECT_TRUE(first.has_value());
    EXPECT_FALSE(pool.try_acquire().has_value());
    rt::TaskSet<void> tasks;
    bool waiter_ran = false;
    spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope*) -> rt::Awaitable<void> {
      waiter_ran = true;
      co_return;
    }, tasks);
    co_await settle();
    EXPECT_FALSE(waiter_ran);
    first.reset();
    EXPECT_FALSE(pool.try_acquire().has_value());
    while (!tasks.empty()) EXPECT_TRUE((co_await tasks.join_next())->has_value());
    EXPECT_TRUE(waiter_ran);
    EXPECT_TRUE(pool.try_acquire().has_value());
  });
}

TEST_F(HandlerSlotTest, WithOneSlotTheSecondHandlerRunsOnlyWhileTheFirstWaitsForItsJob) {
  run([&]() -> rt::Awaitable<void> {
    HandlerSlots pool(1);
    rt::TaskSet<void> tasks;
    std::vector<std::string> log;
    Job job;
    spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope* scope) -> rt::Awaitable<void> {
      log.push_back("first runs");
      const int value = co_await release_handler_slot_while<int>(scope, job.wait());
      log.push_back("first back " + std::to_string(value));
    }, tasks);
    co_await settle();
    spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope*) -> rt::Awaitable<void> {
      log.push_back("second runs");
      co_return;
    }, tasks);
    co_await settle();
    EXPECT_EQ(log, (std::vector<std::string>{"first runs", "second runs"}));
    (void)std::move(*job.finish).send(7);
    while (!tasks.empty()) EXPECT_TRUE((co_await tasks.join_next())->has_value());
    EXPECT_EQ(log.back(), "first back 7");
    EXPECT_EQ(pool.free_slots(), 1u);
  });
}

TEST_F(HandlerSlotTest, AReturningHandlerQueuesBehindThoseThatAskedEarlier) {
  run([&]() -> rt::Awaitable<void> {
    HandlerSlots pool(1);
    rt::TaskSet<void> tasks;
    std::vector<std::string> log;
    Job job;
    std::optional<rt::oneshot::Sender<int>> release_b;
    auto [b_tx, b_rx] = rt::oneshot::channel<int>();
    spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope* scope) -> rt::Awaitable<void> {
      co_await release_handler_slot_while<int>(scope, job.wait());
      log.push_back("a again");
    }, tasks);
    co_await settle();
    spawn_in_handler_slot(runtime, pool, [&, rx = std::make_shared<rt::oneshot::Receiver<int>>(std::move(b_rx))](
                                             HandlerSlotScope*) -> rt::Awaitable<void> {
      log.push_back("b");
      (void)co_await rx->recv();  // holds the slot
    }, tasks);
    spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope*) -> rt::Awaitable<void> {
      log.push_back("c");
      co_return;
    }, tasks);
    co_await settle();
    (void)std::move(*job.finish).send(1);  // a's job ends while b holds the slot and c waits
    co_await settle();
    (void)std::move(b_tx).send(0);
    while (!tasks.empty()) (void)co_await tasks.join_next();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "a again"}));
  });
}

TEST_F(HandlerSlotTest, RepeatedNestedAndFailedReleasesEndWithExactlyOneSlot) {
  run([&]() -> rt::Awaitable<void> {
    HandlerSlots pool(2);
    co_await run_in_handler_slot<void>(pool, [&](HandlerSlotScope* scope) -> rt::Awaitable<void> {
      EXPECT_EQ(pool.free_slots(), 1u);
      auto quick = []() -> rt::Awaitable<int> { co_return 1; };
      co_await release_handler_slot_while<int>(scope, quick());
      co_await release_handler_slot_while<int>(scope, quick());
      EXPECT_TRUE(scope->holds_slot());
      EXPECT_EQ(pool.free_slots(), 1u);
      // Nested: the inner call finds the slot already given up and takes nothing back.
      auto nested = [&]() -> rt::Awaitable<int> {
        EXPECT_EQ(pool.free_slots(), 2u);
        co_return co_await release_handler_slot_while<int>(scope, quick());
      };
      co_await release_handler_slot_while<int>(scope, nested());
      EXPECT_EQ(pool.free_slots(), 1u);
      // A failing job: the slot is held again before the failure reaches the handler.
      auto failing = []() -> rt::Awaitable<int> {
        throw std::runtime_error("job failed");
        co_return 0;
      };
      bool failed = false;
      try {
        co_await release_handler_slot_while<int>(scope, failing());
      } catch (const std::runtime_error&) {
        failed = true;
      }
      EXPECT_TRUE(failed);
      EXPECT_TRUE(scope->holds_slot());
      EXPECT_EQ(pool.free_slots(), 1u);
    });
    EXPECT_EQ(pool.free_slots(), 2u);
    // Outside any slot task only the work is awaited.
    auto seven = []() -> rt::Awaitable<int> { co_return 7; };
    EXPECT_EQ(co_await release_handler_slot_while<int>(nullptr, seven()), 7);
    EXPECT_EQ(pool.free_slots(), 2u);
  });
}

TEST_F(HandlerSlotTest, DroppingTheTaskSetGivesEverySlotBack) {
  run([&]() -> rt::Awaitable<void> {
    HandlerSlots pool(2);
    std::vector<Job> jobs(3);
    {
      rt::TaskSet<void> tasks;
      // One holds its slot, one waits for a job without it, two wait for a slot.
      spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope*) -> rt::Awaitable<void> {
        (void)co_await jobs[0].wait();
      }, tasks);
      spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope* scope) -> rt::Awaitable<void> {
        (void)co_await release_handler_slot_while<int>(scope, jobs[1].wait());
      }, tasks);
      co_await settle();
      for (int i = 0; i < 2; ++i) {
        spawn_in_handler_slot(runtime, pool, [&](HandlerSlotScope*) -> rt::Awaitable<void> {
          (void)co_await jobs[2].wait();
        }, tasks);
      }
      co_await settle();
      EXPECT_EQ(pool.free_slots(), 0u);
      tasks.abort_all();
      while (!tasks.empty()) (void)co_await tasks.join_next();
    }
    EXPECT_EQ(pool.free_slots(), 2u);
  });
}

}  // namespace
}  // namespace korvane::handler_slot
