#include "rt/blocking_pool.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "rt/fatal.hpp"
#include "rt/thread_name.hpp"

namespace korvane::rt {

// Shared by the pool object and every worker, so that a worker whose job destroyed the pool
// still has the state to return to.
struct BlockingPool::State {
  explicit State(BlockingPoolOptions o) : options(std::move(o)) {}

  const BlockingPoolOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::map<std::uint64_t, std::thread> workers;
  std::vector<std::thread> exited;  // workers that left after their keep-alive, not yet joined
  std::uint64_t next_key = 0;
  std::size_t idle = 0;
  bool closed = false;
};

namespace {

using State = BlockingPool::State;
using Job = BlockingPool::Job;

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the pool is being shut down from one of its own jobs
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

std::vector<std::thread> take_exited_locked(State& state) {
  std::vector<std::thread> exited;
  exited.swap(state.exited);
  return exited;
}

void run_worker(const std::shared_ptr<State>& state, std::uint64_t key) {
  name_current_thread(state->options.thread_name);
  std::unique_lock lock{state->mutex};
  for (;;) {
    if (!state->queue.empty()) {
      Job job = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        fatal("a blocking pool job threw an exception");
      }
      job = nullptr;  // its captures are released before the lock is taken again
      lock.lock();
      continue;
    }
    if (state->closed) return;
    ++state->idle;
    const bool woken = state->wake.wait_for(lock, state->options.keep_alive,
                                            [&] { return !state->queue.empty() || state->closed; });
    --state->idle;
    if (!woken) break;
  }
  // Keep-alive expired. Unless shutdown has already taken this thread, hand it over to be joined.
  auto self = state->workers.extract(key);
  if (!self.empty()) state->exited.push_back(std::move(self.mapped()));
}

void start_worker_locked(const std::shared_ptr<State>& state) {
  const std::uint64_t key = state->next_key++;
  try {
    state->workers.emplace(key, std::thread{[state, key] { run_worker(state, key); }});
  } catch (const std::system_error&) {
    // Out of threads: the job stays queued for a worker that frees up.
  }
}

}  // namespace

BlockingPool::BlockingPool(BlockingPoolOptions options) : state_(std::make_shared<State>(std::move(options))) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(Job job) {
  std::vector<std::thread> exited;
  bool wake = false;
  {
    std::lock_guard lock{state_->mutex};
    if (state_->closed) return false;
    state_->queue.push_back(std::move(job));
    // Every queued job needs a worker that will take it: an idle one or a new one.
    if (state_->queue.size() > state_->idle && state_->workers.size() < state_->options.max_threads) {
      start_worker_locked(state_);
    } else {
      wake = true;
    }
    exited = take_exited_locked(*state_);
  }
  // Woken after the lock is released, so the worker does not wake only to wait for it.
  if (wake) state_->wake.notify_one();
  join_all(exited);
  return true;
}

void BlockingPool::shutdown() {
  // Kept alive for this call even if a job destroys the pool object meanwhile.
  auto state = state_;
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock{state->mutex};
    state->closed = true;
    dropped.swap(state->queue);
    for (auto& [key, thread] : state->workers) threads.push_back(std::move(thread));
    state->workers.clear();
    for (auto& thread : state->exited) threads.push_back(std::move(thread));
    state->exited.clear();
  }
  state->wake.notify_all();
  dropped.clear();
  join_all(threads);
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock{state_->mutex};
  return state_->workers.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock{state_->mutex};
  return state_->idle;
}

}  // namespace korvane::rt
