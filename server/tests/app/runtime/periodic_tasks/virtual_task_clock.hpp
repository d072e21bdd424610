#pragma once
// A task clock whose time moves only when the test moves it, and the fixture that runs tasks
// on a one-thread runtime over it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {

class VirtualTaskClock final : public TaskClock {
 public:
  VirtualTaskClock() : VirtualTaskClock(rt::watch::channel<rt::Clock::time_point>(kStart)) {}

  static constexpr rt::Clock::time_point kStart{std::chrono::hours(1000)};

  rt::Clock::time_point now() const override { return sender_.borrow(); }
  DeadlineBranch deadline_branch(rt::Clock::time_point deadline) override {
    auto latest = latest_deadline_.load();
    while (latest < deadline && !latest_deadline_.compare_exchange_weak(latest, deadline)) {
    }
    return DeadlineBranch(std::make_unique<Wait>(keep_, deadline));
  }
  // The furthest deadline a task has waited for so far (any thread): a test that must not move
  // the clock before a task computed its next deadline from the current time waits for it.
  rt::Clock::time_point latest_deadline() const { return latest_deadline_.load(); }
  void advance(rt::Clock::duration by) { (void)sender_.send(now() + by); }
  // Seconds since the start, for reading schedules.
  std::int64_t elapsed_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - kStart).count();
  }

 private:
  explicit VirtualTaskClock(std::pair<rt::watch::Sender<rt::Clock::time_point>, rt::watch::Receiver<rt::Clock::time_point>> channel)
      : sender_(std::move(channel.first)), keep_(std::move(channel.second)) {}

  class Wait final : public DeadlineBranch::Wait {
   public:
    Wait(const rt::watch::Receiver<rt::Clock::time_point>& time, rt::Clock::time_point deadline)
        : time_(time), deadline_(deadline) {}
    std::optional<DeadlineBranch::Output> poll(rt::detail::PollContext& cx) override {
      for (;;) {
        if (time_.borrow() >= deadline_) return DeadlineBranch::Output{};
        if (!changed_) changed_.emplace(time_);
        auto changed = changed_->poll(cx);
        if (!changed || !*changed) return std::nullopt;
      }
    }

   private:
    rt::watch::Receiver<rt::Clock::time_point> time_;
    rt::Clock::time_point deadline_;
    std::optional<rt::watch::Receiver<rt::Clock::time_point>::ChangedBranch> changed_;
  };

  rt::watch::Sender<rt::Clock::time_point> sender_;
  rt::watch::Receiver<rt::Clock::time_point> keep_;
  std::atomic<rt::Clock::time_point> latest_deadline_{kStart};
};

inline rt::Awaitable<void> virtual_clock_nothing() { co_return; }

// One io thread, so that handlers run in the order they were posted.
class VirtualTimeFixture : public ::testing::Test {
 protected:
  // Lets every ready handler run.
  void settle() {
    for (int i = 0; i < 4; ++i) rt::block_on(runtime_, virtual_clock_nothing());
  }
  // Settles until `done` holds, giving blocking-pool jobs real time to finish; false after 10 s.
  // `done` may turn true while a task is still in the middle of its step (it is read from this
  // thread): the step is let finish before this returns, so that the task has reached its next
  // wait before the test moves the clock.
  bool settle_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    settle();
    return true;
  }
  void advance(rt::Clock::duration by) {
    clock_->advance(by);
    settle();
  }

  std::shared_ptr<VirtualTaskClock> clock_ = std::make_shared<VirtualTaskClock>();
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
