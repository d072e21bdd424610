// A set of tasks owned by one task: join them in the order they end, reap without waiting, and
// abort them all when the set is dropped. Not shared between tasks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/ring_queue.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::rt {

namespace detail {

// Keys of ended tasks, in the order they ended, and a wake-up for the set's owner.
class FinishedQueue final : public TaskListener {
 public:
  void task_finished(std::uint64_t key) noexcept override {
    WakeList wakes;
    std::lock_guard lock{mutex_};
    keys_.push_back(key);
    wakes.add(std::move(waker_));
  }

  std::optional<std::uint64_t> pop() {
    std::lock_guard lock{mutex_};
    return pop_locked();
  }

  // The next key, or nothing after registering the waker.
  std::optional<std::uint64_t> poll(PollContext& cx) {
    std::lock_guard lock{mutex_};
    if (auto key = pop_locked()) return key;
    waker_ = cx.waker();
    return std::nullopt;
  }

  void forget(const Waker* waker) {
    std::lock_guard lock{mutex_};
    if (waker_.get() == waker) waker_.reset();
  }

 private:
  std::optional<std::uint64_t> pop_locked() {
    if (keys_.empty()) return std::nullopt;
    auto key = keys_.front();
    keys_.pop_front();
    return key;
  }

  std::mutex mutex_;
  RingQueue<std::uint64_t> keys_;
  std::shared_ptr<Waker> waker_;
};

}  // namespace detail

template <class T>
class TaskSet {
 public:
  using Outcome = std::expected<T, JoinError>;

  // The branch that joins the next task to end (see join_next_branch).
  class JoinNextBranch {
   public:
    using Output = Outcome;

    explicit JoinNextBranch(TaskSet& set) : set_(&set) {}
    JoinNextBranch(JoinNextBranch&& other) noexcept
        : set_(std::exchange(other.set_, nullptr)), registered_(std::exchange(other.registered_, nullptr)) {}
    JoinNextBranch& operator=(JoinNextBranch&&) = delete;
    ~JoinNextBranch() {
      if (set_ && registered_) set_->finished_->forget(registered_);
    }

    std::optional<Output> poll(detail::PollContext& cx) {
      for (;;) {
        auto key = set_->finished_->poll(cx);
        if (!key) {
          registered_ = cx.waker().get();
          return std::nullopt;
        }
        if (auto outcome = set_->take_ended(*key)) return outcome;
      }
    }

   private:
    TaskSet* set_;
    const detail::Waker* registered_ = nullptr;
  };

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
      if (auto outcome = take_ended(*key)) return outcome;
    }
    return std::nullopt;
  }

  // Waits for the next task to end and gives its outcome; nullopt once the set is empty. The set
  // must outlive the wait. Cancelling the wait loses nothing.
  Awaitable<std::optional<Outcome>> join_next() { return join_next_of(this); }

  // join_next() as a branch of a select. While the set is empty it is never ready (nothing can
  // join the set while its owner waits); the set must outlive the branch.
  JoinNextBranch join_next_branch() { return JoinNextBranch{*this}; }

  // Aborts every task not yet joined; they stay in the set until joined.
  void abort_all() {
    for (auto& [key, handle] : tasks_) handle.abort();
  }

 private:
  static Awaitable<std::optional<Outcome>> join_next_of(TaskSet* set) {
    if (set->tasks_.empty()) co_return std::nullopt;
    co_return co_await wait(set->join_next_branch());
  }

  std::optional<Outcome> take_ended(std::uint64_t key) {
    auto it = tasks_.find(key);
    if (it == tasks_.end()) return std::nullopt;
    auto outcome = it->second.try_join();
    tasks_.erase(it);
    return outcome;
  }

  std::shared_ptr<detail::FinishedQueue> finished_ = std::make_shared<detail::FinishedQueue>();
  std::map<std::uint64_t, JoinHandle<T>> tasks_;
  std::uint64_t next_key_ = 0;
};

}  // namespace korvane::rt
