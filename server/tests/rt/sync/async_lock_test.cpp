#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <memory>
#include <string>
#include <vector>

#include "rt/sync/async_mutex.hpp"
#include "rt/sync/async_rwlock.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;
using testing::settle;

class AsyncLockTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
};

using Log = std::shared_ptr<std::vector<std::string>>;

TEST_F(AsyncLockTest, MutexWaitersGetTheLockInTheOrderTheyCame) {
  AsyncMutex<std::vector<int>> mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  std::vector<JoinHandle<void>> waiters;
  for (int id = 0; id < 4; ++id) {
    waiters.push_back(spawn(runtime, [](AsyncMutex<std::vector<int>>& m, int me) -> Awaitable<void> {
      auto guard = co_await m.lock();
      guard->push_back(me);
    }(mutex, id)));
    block_on(runtime, settle());
  }
  first.reset();
  for (auto& w : waiters) (void)block_on(runtime, w.join());
  EXPECT_EQ(*mutex.blocking_lock(), (std::vector<int>{0, 1, 2, 3}));
}

// The guard is held across waits, and may be moved into another task; the lock is released
// where the guard ends.
TEST_F(AsyncLockTest, MutexGuardHeldAcrossWaitsAndMovedIntoAnotherTask) {
  Runtime threads{RuntimeOptions{.io_threads = 4}};
  auto mutex = std::make_shared<AsyncMutex<int>>(0);
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 6; ++t) {
    tasks.push_back(spawn(threads, [](std::shared_ptr<AsyncMutex<int>> m) -> Awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await m->lock();
        const int before = *guard;
        co_await asio::post(asio::use_awaitable);  // anyone else inside would change the value now
        *guard = before + 1;
      }
    }(mutex)));
  }
  for (auto& t : tasks) (void)block_on(threads, t.join());
  EXPECT_EQ(*mutex->blocking_lock(), 1200);

  auto guard = block_on(runtime, mutex->lock());
  auto holder = spawn(runtime, [](AsyncMutex<int>::Guard g) -> Awaitable<void> {
    co_await asio::post(asio::use_awaitable);
    *g = -1;
  }(std::move(guard)));
  (void)block_on(runtime, holder.join());
  auto after = mutex->try_lock();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(**after, -1);
}

// Readers share the lock; a waiting writer holds back the readers that come after it, and
// everyone is served in order.
TEST_F(AsyncLockTest, RwLockIsFair) {
  AsyncRwLock<int> lock{0};
  auto reading = lock.try_read();
  ASSERT_TRUE(reading.has_value());
  EXPECT_TRUE(lock.try_read().has_value());  // readers share
  EXPECT_FALSE(lock.try_write().has_value());

  auto log = std::make_shared<std::vector<std::string>>();
  auto writer = spawn(runtime, [](AsyncRwLock<int>& l, Log out) -> Awaitable<void> {
    auto guard = co_await l.write();
    *guard = 1;
    out->push_back("write");
  }(lock, log));
  block_on(runtime, settle());
  EXPECT_FALSE(lock.try_read().has_value());  // a writer waits: later readers wait behind it
  auto reader = spawn(runtime, [](AsyncRwLock<int>& l, Log out) -> Awaitable<void> {
    auto guard = co_await l.read();
    out->push_back("read " + std::to_string(*guard));
  }(lock, log));
  block_on(runtime, settle());
  EXPECT_TRUE(log->empty());

  reading.reset();
  (void)block_on(runtime, writer.join());
  (void)block_on(runtime, reader.join());
  EXPECT_EQ(*log, (std::vector<std::string>{"write", "read 1"}));
}

}  // namespace
}  // namespace korvane::rt
