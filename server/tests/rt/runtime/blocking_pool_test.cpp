#include "rt/runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rt/runtime/processors.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using testing::Gate;
using testing::kPatience;

// Counts jobs that have started, and lets a test wait for a count.
class Started {
 public:
  void arrive() {
    {
      std::lock_guard lock{mutex_};
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock{mutex_};
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Jobs that all block until the last one starts can only finish if the pool runs them all at
// once: 64, and twice as many as processors and more, since past one worker per processor the
// pool starts one whenever no job was taken for a moment.
TEST(BlockingPoolTest, GrowsSoThatEveryQueuedJobRunsAtOnce) {
  const int processors = static_cast<int>(usable_processors());
  for (const int jobs : {64, 2 * processors + 4}) {
    SCOPED_TRACE(jobs);
    BlockingPool pool;
    auto started = std::make_shared<Started>();
    auto all_in = std::make_shared<Gate>();
    std::atomic<int> finished{0};
    for (int i = 0; i < jobs; ++i) {
      ASSERT_TRUE(pool.submit([&, started, all_in, jobs] {
        started->arrive();
        if (started->count() == jobs) all_in->open();
        if (all_in->wait()) ++finished;
      }));
    }
    EXPECT_TRUE(started->wait_for_count(jobs));
    pool.shutdown();  // waits for the running jobs
    EXPECT_EQ(finished.load(), jobs);
  }
}

// With one worker per processor held by long jobs, a burst of short jobs gets a worker once the
// queue has waited a moment, and that worker (or the few started later) takes the burst: no
// worker is started for each queued job.
TEST(BlockingPoolTest, ShortJobsBehindBusyWorkersShareTheWorkersStartedForThem) {
  const std::size_t processors = usable_processors();
  constexpr int kShortJobs = 64;
  BlockingPool pool;
  auto busy = std::make_shared<Started>();
  auto release = std::make_shared<Gate>();
  for (std::size_t i = 0; i < processors; ++i) {
    ASSERT_TRUE(pool.submit([busy, release] {
      busy->arrive();
      release->wait();
    }));
  }
  ASSERT_TRUE(busy->wait_for_count(static_cast<int>(processors)));
  auto done = std::make_shared<Started>();
  for (int i = 0; i < kShortJobs; ++i) ASSERT_TRUE(pool.submit([done] { done->arrive(); }));
  EXPECT_TRUE(done->wait_for_count(kShortJobs));
  EXPECT_LT(pool.thread_count(), processors + kShortJobs / 2);
  release->open();
}

// The workers started beyond one per processor for a stall leave soon after it, long before the
// keep-alive, so a burst does not leave its threads behind; the prompt ones stay.
TEST(BlockingPoolTest, WorkersStartedForAStallLeaveSoonAfterIt) {
  const std::size_t processors = usable_processors();
  BlockingPool pool{BlockingPoolOptions{.keep_alive = std::chrono::hours{1}}};
  auto started = std::make_shared<Started>();
  auto release = std::make_shared<Gate>();
  const int jobs = static_cast<int>(processors) + 3;
  for (int i = 0; i < jobs; ++i) {
    ASSERT_TRUE(pool.submit([started, release] {
      started->arrive();
      release->wait();
    }));
  }
  ASSERT_TRUE(started->wait_for_count(jobs));
  ASSERT_GT(pool.thread_count(), processors);
  release->open();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.thread_count() > processors && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  EXPECT_EQ(pool.thread_count(), processors);
}

TEST(BlockingPoolTest, JobsQueueOnceTheThreadLimitIsReached) {
  BlockingPool pool{BlockingPoolOptions{.max_threads = 2}};
  auto started = std::make_shared<Started>();
  auto release = std::make_shared<Gate>();
  for (int i = 0; i < 3; ++i) {
    pool.submit([started, release] {
      started->arrive();
      release->wait();
    });
  }
  ASSERT_TRUE(started->wait_for_count(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(started->count(), 2);  // the third waits for a free thread
  release->open();
  EXPECT_TRUE(started->wait_for_count(3));
}

TEST(BlockingPoolTest, IdleThreadsExitAfterTheKeepAlive) {
  BlockingPool pool{BlockingPoolOptions{.keep_alive = std::chrono::milliseconds{20}}};
  auto started = std::make_shared<Started>();
  for (int i = 0; i < 3; ++i) pool.submit([started] { started->arrive(); });
  ASSERT_TRUE(started->wait_for_count(3));
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  EXPECT_EQ(pool.thread_count(), 0u);
  // A pool whose threads have all left still runs new work.
  pool.submit([started] { started->arrive(); });
  EXPECT_TRUE(started->wait_for_count(4));
}

TEST(BlockingPoolTest, ShutdownWaitsForRunningJobsAndDropsQueuedOnes) {
  BlockingPool pool{BlockingPoolOptions{.max_threads = 1}};
  auto started = std::make_shared<Started>();
  auto release = std::make_shared<Gate>();
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_ran{false};
  pool.submit([&, started, release] {
    started->arrive();
    release->wait();
    first_done = true;
  });
  pool.submit([&] { second_ran = true; });
  ASSERT_TRUE(started->wait_for_count(1));

  std::thread closer{[&] { pool.shutdown(); }};
  // Until the pool refuses work, these probes queue behind the blocked job like the second one.
  std::atomic<int> probes_ran{0};
  while (pool.submit([&] { ++probes_ran; })) std::this_thread::yield();
  release->open();
  closer.join();
  EXPECT_TRUE(first_done.load());
  EXPECT_FALSE(second_ran.load());
  EXPECT_EQ(probes_ran.load(), 0);
}

// A job may destroy the pool it runs on: its worker must not touch the pool afterwards.
TEST(BlockingPoolTest, AJobMayDestroyItsOwnPool) {
  for (int round = 0; round < 100; ++round) {
    auto pool = std::make_unique<BlockingPool>();
    auto destroyed = std::make_shared<Gate>();
    // A second job keeps another worker busy, so the pool also has a thread to join.
    auto release = std::make_shared<Gate>();
    pool->submit([release] { release->wait(); });
    pool->submit([&pool, destroyed, release] {
      release->open();
      pool.reset();
      destroyed->open();
    });
    ASSERT_TRUE(destroyed->wait());
  }
}

}  // namespace
}  // namespace korvane::rt
