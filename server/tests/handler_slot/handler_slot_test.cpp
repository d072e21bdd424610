#include "handler_slot/handler_slot.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../rt/test_support.hpp"
#include "rt/blocking.hpp"
#include "rt/oneshot.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"

namespace korvane::handler_slot {
namespace {

using rt::testing::settle;

class HandlerSlotTest : public ::testing::Test {
 protected:
  template <class T>
  T run(rt::Awaitable<T> body) {
    return rt::block_on(runtime, std::move(body));
  }

  void log(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::mutex mutex;
  std::vector<std::string> entries;
};

TEST(HandlerSlotCount, FromTheAvailableParallelism) {
  const struct {
    std::uint64_t processors;
    std::uint64_t slots;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  for (const auto& c : cases) EXPECT_EQ(handler_slot_count(c.processors), c.slots) << c.processors;
}

// With one slot, three executions that asked for it start in the order they asked, and an
// execution coming back from a slot-releasing wait queues behind all of them.
TEST_F(HandlerSlotTest, OneSlotServesWaitersFirstComeFirstServed) {
  run([this]() -> rt::Awaitable<void> {
    HandlerSlot slot(1);
    auto [resume, resumed] = rt::oneshot::channel<void>();
    auto job = [](rt::oneshot::Receiver<void> rx) -> rt::Awaitable<int> {
      (void)co_await rx.recv();
      co_return 7;
    };
    auto returning = rt::spawn(runtime, run_in_handler_slot(slot, [&, rx = std::move(resumed)](HandlerSlotScope* scope) mutable -> rt::Awaitable<void> {
      const int value = co_await release_handler_slot_while(scope, job(std::move(rx)));
      EXPECT_EQ(value, 7);
      EXPECT_TRUE(scope->holds_permit());
      log("returning");
    }));
    co_await settle();
    EXPECT_EQ(slot.available(), 1u);  // given up while its job runs
    SlotPermit blocker = co_await slot.acquire();

    std::vector<rt::JoinHandle<void>> waiting;
    for (std::string name : {"first", "second", "third"}) {
      waiting.push_back(rt::spawn(runtime, run_in_handler_slot(slot, [this, name](HandlerSlotScope*) -> rt::Awaitable<void> {
        log(name);
        co_return;
      })));
      co_await settle();
    }
    (void)std::move(resume).send();
    co_await settle();
    EXPECT_TRUE(entries.empty());
    blocker.release();
    for (auto& task : waiting) (void)co_await task.join();
    (void)co_await returning.join();
    EXPECT_EQ(entries, (std::vector<std::string>{"first", "second", "third", "returning"}));
    EXPECT_EQ(slot.available(), 1u);
  }());
}

TEST_F(HandlerSlotTest, NestedAndSlotlessReleasesTakeNothingBack) {
  run([]() -> rt::Awaitable<void> {
    HandlerSlot slot(1);
    auto value = [](int v) -> rt::Awaitable<int> { co_return v; };

    // Outside any slot the work just runs.
    EXPECT_EQ(co_await release_handler_slot_while(nullptr, value(1)), 1);
    EXPECT_EQ(slot.available(), 1u);

    auto execution = [&](HandlerSlotScope* scope) -> rt::Awaitable<void> {
      EXPECT_EQ(slot.available(), 0u);
      auto nested = [&]() -> rt::Awaitable<int> {
        EXPECT_EQ(slot.available(), 1u);
        const int inner = co_await release_handler_slot_while(scope, value(2));
        // The inner release found no permit, so it took none back.
        EXPECT_FALSE(scope->holds_permit());
        EXPECT_EQ(slot.available(), 1u);
        co_return inner;
      };
      EXPECT_EQ(co_await release_handler_slot_while(scope, nested()), 2);
      EXPECT_TRUE(scope->holds_permit());
      EXPECT_EQ(slot.available(), 0u);
    };
    co_await run_in_handler_slot(slot, std::move(execution));
    EXPECT_EQ(slot.available(), 1u);
  }());
}

// An execution dropped while its slot is given up leaves the pool whole.
TEST_F(HandlerSlotTest, ADroppedExecutionLosesNoSlot) {
  run([this]() -> rt::Awaitable<void> {
    HandlerSlot slot(1);
    auto execution = [](HandlerSlotScope* scope) -> rt::Awaitable<void> {
      auto forever = []() -> rt::Awaitable<int> {
        co_await rt::testing::sleep_for_hours();
        co_return 0;
      };
      (void)co_await release_handler_slot_while(scope, forever());
    };
    auto task = rt::spawn(runtime, run_in_handler_slot(slot, std::move(execution)));
    co_await settle();
    EXPECT_EQ(slot.available(), 1u);
    task.abort();
    (void)co_await task.join();
    EXPECT_EQ(slot.available(), 1u);
  }());
}

}  // namespace
}  // namespace korvane::handler_slot
