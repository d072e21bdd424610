// Helpers for the rt tests: a gate that blocking jobs wait on, and timer waits.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rt/task.hpp"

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
