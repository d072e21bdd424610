#include "rt/sync/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvane::rt {
namespace {

TEST(SyncMutexTest, WithGivesTheFunctionsValue) {
  Mutex<std::vector<int>> numbers{std::vector<int>{1, 2}};
  auto size = numbers.with([](std::vector<int>& v) {
    v.push_back(3);
    return v.size();
  });
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 3u);
  EXPECT_TRUE(numbers.with([](std::vector<int>& v) { v.clear(); }).has_value());
}

TEST(SyncMutexTest, AnExceptionInsideWithPoisonsTheMutex) {
  Mutex<int> counter{0};
  // The call throws, so there is no result to look at.
  EXPECT_THROW((void)counter.with([](int& n) {
    n = 1;
    throw std::runtime_error{"half-updated"};
  }),
               std::runtime_error);
  EXPECT_TRUE(counter.is_poisoned());
  auto after = counter.with([](int& n) { return n; });
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), LockError::Poisoned);
  EXPECT_EQ(to_string(after.error()), "lock poisoned");

  counter.clear_poison();
  EXPECT_EQ(counter.with([](int& n) { return n; }), 1);
}

// Being called while an unrelated exception unwinds (from a destructor) is not a panic of f.
TEST(SyncMutexTest, UseDuringUnrelatedUnwindingDoesNotPoison) {
  Mutex<int> counter{0};
  struct TouchOnUnwind {
    Mutex<int>& m;
    ~TouchOnUnwind() { (void)m.with([](int& n) { ++n; }); }
  };
  try {
    TouchOnUnwind touch{counter};
    throw std::runtime_error{"elsewhere"};
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(counter.is_poisoned());
  EXPECT_EQ(counter.with([](int& n) { return n; }), 1);
}

// Both locks: the plain one, and the one whose takers spin before they sleep (eight threads on
// a short section, so that takers both spin and sleep).
template <class Lock>
void expect_threads_serialise(int thread_count) {
  Mutex<long, Lock> total{0L};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) (void)total.with([](long& n) { ++n; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total.with([](long& n) { return n; }), 10000L * thread_count);
}

TEST(SyncMutexTest, ThreadsSerialiseThroughWith) {
  expect_threads_serialise<std::mutex>(4);
  expect_threads_serialise<SpinThenBlockLock>(8);
}

TEST(SyncMutexTest, ASpinningLockHeldLongerThanItsSpinStillWaits) {
  Mutex<int, SpinThenBlockLock> value{0};
  std::thread holder;
  std::atomic<bool> held{false};
  holder = std::thread([&] {
    (void)value.with([&](int& n) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      n = 1;
    });
  });
  while (!held) std::this_thread::yield();
  // The spin is over long before the holder lets go: the taker sleeps and then sees its write.
  EXPECT_EQ(value.with([](int& n) { return n; }), 1);
  holder.join();
}

}  // namespace
}  // namespace korvane::rt
