// A set of tasks owned by one task: join them in the order they end, reap without waiting, and
// abort them all when the set is dropped. Not shared between tasks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "rt/task.hpp"

namespace korvane::rt {

namespace detail {

// Keys of ended tasks, in the order they ended, and a wake-up for the set's owner.
class FinishedQueue final : public TaskListener {
 public:
  void task_finished(std::uint64_t key) noexcept override {
    {
      std::lock_guard lock{mutex_};
      keys_.push_back(key);
    }
    wake_->put(std::monostate{});
  }

  void task_abandoned() noexcept override { wake_->drop_waiter(); }

  std::optional<std::uint64_t> pop() {
    std::lock_guard lock{mutex_};
    if (keys_.empty()) return std::nullopt;
    auto key = keys_.front();
    keys_.pop_front();
    return key;
  }

  // Ends once some task ended since the last wait; may end with nothing new to pop.
  Awaitable<void> wait() { co_await wake_->async_take(true, asio::use_awaitable); }

 private:
  std::mutex mutex_;
  std::deque<std::uint64_t> keys_;
  std::shared_ptr<WaitCell<std::monostate>> wake_ = std::make_shared<WaitCell<std::monostate>>();
};

}  // namespace detail

template <class T>
class TaskSet {
 public:
  using Outcome = std::expected<T, JoinError>;

  TaskSet() = default;
  TaskSet(TaskSet&&) = default;
  TaskSet& operator=(TaskSet&&) = delete;
  ~TaskSet() { abort_all(); }

  void spawn(IoContextRef where, Awaitable<T> body) {
    const std::uint64_t key = next_key_++;
    tasks_.emplace(key, JoinHandle<T>{detail::start_task<T>(where, std::move(body), finished_, key)});
  }

  // Tasks not yet joined, running or ended.
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // The outcome of the earliest-ended task not yet joined, without waiting.
  std::optional<Outcome> try_join_next() {
    while (auto key = finished_->pop()) {
      auto it = tasks_.find(*key);
      if (it == tasks_.end()) continue;
      auto outcome = it->second.try_join();
      tasks_.erase(it);
      if (outcome) return outcome;
    }
    return std::nullopt;
  }

  // Waits for the next task to end and gives its outcome; nullopt once the set is empty. The set
  // must outlive the wait. Cancelling the wait loses nothing.
  Awaitable<std::optional<Outcome>> join_next() {
    for (;;) {
      if (auto outcome = try_join_next()) co_return outcome;
      if (tasks_.empty()) co_return std::nullopt;
      co_await finished_->wait();
    }
  }

  // Aborts every task not yet joined; they stay in the set until joined.
  void abort_all() {
    for (auto& [key, handle] : tasks_) handle.abort();
  }

 private:
  std::shared_ptr<detail::FinishedQueue> finished_ = std::make_shared<detail::FinishedQueue>();
  std::map<std::uint64_t, JoinHandle<T>> tasks_;
  std::uint64_t next_key_ = 0;
};

}  // namespace korvane::rt
