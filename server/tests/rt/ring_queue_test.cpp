#include "rt/ring_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace korvane::rt {
namespace {

// Each step pushes `push` values, then takes `pop` from the front. Against a std::deque run
// through the same steps, the queue must hold the same values in the same order after every
// step: the steps wrap the ring's head round and grow the ring while it is wrapped.
TEST(RingQueueTest, KeepsTheOrderThroughWrapsAndGrowth) {
  struct Step {
    int push;
    int pop;
  };
  const Step steps[] = {{3, 2}, {3, 3}, {1, 0}, {4, 1}, {9, 5}, {2, 8}, {0, 1}, {17, 16}, {40, 3}};
  RingQueue<std::unique_ptr<std::string>> queue;
  std::deque<std::string> expected;
  int next = 0;
  for (const auto& step : steps) {
    for (int i = 0; i < step.push; ++i, ++next) {
      queue.push_back(std::make_unique<std::string>("value " + std::to_string(next)));
      expected.push_back("value " + std::to_string(next));
    }
    for (int i = 0; i < step.pop; ++i) {
      ASSERT_FALSE(queue.empty());
      EXPECT_EQ(*queue.front(), expected.front());
      queue.pop_front();
      expected.pop_front();
    }
    ASSERT_EQ(queue.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(*queue[i], expected[i]) << "at " << i;
  }
}

// What is left in a queue is destroyed with it, by clear() and by a swap that hands it over;
// the sanitizers see a value leaked or destroyed twice.
TEST(RingQueueTest, ValuesLeftBehindAreDestroyedOnce) {
  auto counter = std::make_shared<int>(0);
  {
    RingQueue<std::shared_ptr<int>> queue;
    for (int i = 0; i < 6; ++i) queue.push_back(counter);
    queue.pop_front();
    RingQueue<std::shared_ptr<int>> other;
    other.swap(queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(other.size(), 5U);
    EXPECT_EQ(counter.use_count(), 6);
    RingQueue<std::shared_ptr<int>> moved{std::move(other)};
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(counter.use_count(), 1);
    for (int i = 0; i < 3; ++i) queue.push_back(counter);
    queue = std::move(moved);
    EXPECT_EQ(counter.use_count(), 1);
    for (int i = 0; i < 3; ++i) queue.push_back(counter);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
}  // namespace korvane::rt
