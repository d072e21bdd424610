// Turns by key: changes of one key one after another, of different keys side by side, and a
// holder that gives its slot back for a store job ends its change while every slot is held by
// commands waiting for the same turn.
#include "commands/handler_slot/keyed_turns.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task_set.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::handler_slot {
namespace keyed_turns_test {

rt::Awaitable<void> let_others_run() {
  for (int i = 0; i < 30; ++i) co_await boost::asio::post(boost::asio::use_awaitable);
}

class KeyedTurnsTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  template <class F>
  void run(F body) {
    rt::block_on(runtime, body());
  }
};

// The shape that stopped the command path: each command takes the key's turn, then writes
// through a store job that gives the slot back and takes it again. With one or two slots and
// two to fifty commands of one key, every command ends, one after another, and every slot is
// free again. The whole run is bounded: a turn that waits on itself ends the test as a failure.
TEST_F(KeyedTurnsTest, AHolderThatWaitsForTheStoreEndsWhileEveryWorkerWaitsForItsTurn) {
  struct Row {
    std::uint64_t slots;
    int commands;
  };
  for (const Row row : {Row{1, 2}, Row{1, 50}, Row{2, 2}, Row{2, 50}}) {
    run([&]() -> rt::Awaitable<void> {
      HandlerSlots pool(row.slots);
      KeyedTurns turns;
      rt::TaskSet<void> tasks;
      int inside = 0;
      int most_inside = 0;
      std::vector<int> order;
      for (int i = 0; i < row.commands; ++i) {
        spawn_in_handler_slot(runtime, pool, [&, i](HandlerSlotScope* scope) -> rt::Awaitable<void> {
          KeyTurn turn = co_await turns.in_turn("alice", scope);
          most_inside = std::max(most_inside, ++inside);
          // A store job: the slot is already given back, so the wait takes none.
          co_await release_handler_slot_while<int>(scope, rt::run_blocking([] { return 1; }));
          order.push_back(i);
          --inside;
          co_await turn.leave();
          EXPECT_TRUE(scope->holds_slot());
        }, tasks);
      }
      auto all_done = [&]() -> rt::Awaitable<void> {
        while (!tasks.empty()) EXPECT_TRUE((co_await tasks.join_next())->has_value());
      };
      const bool ended = (co_await rt::timeout(std::chrono::seconds(20), all_done())).has_value();
      EXPECT_TRUE(ended) << row.slots << " slots, " << row.commands << " commands";
      EXPECT_EQ(most_inside, 1);
      EXPECT_EQ(static_cast<int>(order.size()), row.commands);
      EXPECT_EQ(pool.free_slots(), row.slots);
      EXPECT_EQ(turns.keys_in_line(), 0u);
    });
  }
}

// Two keys: the second key's change goes on while the first key's turn is held.
TEST_F(KeyedTurnsTest, ChangesOfDifferentKeysNeverWaitOnEachOther) {
  run([&]() -> rt::Awaitable<void> {
    KeyedTurns turns;
    KeyTurn alice = co_await turns.in_turn("alice", nullptr);
    EXPECT_FALSE(turns.try_turn("alice").has_value());
    auto bob = turns.try_turn("bob");
    EXPECT_TRUE(bob.has_value());
    EXPECT_EQ(turns.keys_in_line(), 2u);
    bob.reset();
    co_await alice.leave();
    EXPECT_EQ(turns.keys_in_line(), 0u);
    EXPECT_TRUE(turns.try_turn("alice").has_value());
  });
}

// A wait for a turn whose task is dropped leaves the line: the key's next change is not held.
TEST_F(KeyedTurnsTest, ADroppedWaitLeavesTheLine) {
  run([&]() -> rt::Awaitable<void> {
    KeyedTurns turns;
    std::optional<KeyTurn> held(co_await turns.in_turn("alice", nullptr));
    {
      rt::TaskSet<void> tasks;
      tasks.spawn(runtime, [&]() -> rt::Awaitable<void> { (void)co_await turns.in_turn("alice", nullptr); }());
      co_await let_others_run();
      tasks.abort_all();
      while (!tasks.empty()) (void)co_await tasks.join_next();
    }
    held.reset();
    EXPECT_EQ(turns.keys_in_line(), 0u);
    EXPECT_TRUE(turns.try_turn("alice").has_value());
  });
}

}  // namespace keyed_turns_test
}  // namespace korvane::handler_slot
