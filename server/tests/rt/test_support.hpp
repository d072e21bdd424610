// Helpers for the rt tests: a gate that blocking jobs wait on, timer waits, counted values.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "rt/tasks/task.hpp"

namespace korvane::rt::testing {

// Long enough that a test never passes by waiting for it, short enough that a broken test
// fails instead of hanging.
inline constexpr std::chrono::seconds kPatience{20};

// A one-way gate: wait() blocks until open() (or gives up after kPatience and says so).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock{mutex_};
      open_ = true;
    }
    changed_.notify_all();
  }

  bool wait() {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, kPatience, [this] { return open_; });
  }

  bool is_open() {
    std::lock_guard lock{mutex_};
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Counts its live copies, so a test can see when values are destroyed.
struct Tracked {
  std::shared_ptr<std::atomic<int>> live;
  int id = 0;
  explicit Tracked(std::shared_ptr<std::atomic<int>> l, int i = 0) : live(std::move(l)), id(i) { ++*live; }
  Tracked(const Tracked& other) : live(other.live), id(other.id) { ++*live; }
  Tracked(Tracked&& other) noexcept : live(other.live), id(other.id) { ++*live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --*live; }
};

// Lets every other ready handler of a one-thread runtime run, so that tasks spawned just before
// have reached their first wait.
inline Awaitable<void> settle() {
  for (int i = 0; i < 20; ++i) co_await boost::asio::post(boost::asio::use_awaitable);
}

// Gives `id` at the instant `when`, on the steady clock.
inline Awaitable<int> id_at(std::chrono::steady_clock::time_point when, int id) {
  boost::asio::steady_timer timer{co_await boost::asio::this_coro::executor, when};
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return id;
}

// Waits far longer than any test runs: only cancellation ends it early.
inline Awaitable<void> sleep_for_hours() {
  boost::asio::steady_timer timer{co_await boost::asio::this_coro::executor, std::chrono::hours{1}};
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace korvane::rt::testing
