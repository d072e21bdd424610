#include "rt/blocking_pool.hpp"

#include <system_error>

#include "rt/fatal.hpp"
#include "rt/thread_name.hpp"

namespace korvane::rt {
namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the pool is being torn down from one of its own jobs
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(std::move(options)) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(Job job) {
  std::vector<std::thread> exited;
  {
    std::lock_guard lock{mutex_};
    if (closed_) return false;
    queue_.push_back(std::move(job));
    // Every queued job needs a worker that will take it: an idle one or a new one.
    if (queue_.size() > idle_ && workers_.size() < options_.max_threads) {
      start_worker_locked();
    } else {
      wake_.notify_one();
    }
    exited = take_exited_locked();
  }
  join_all(exited);
  return true;
}

void BlockingPool::start_worker_locked() {
  const std::uint64_t key = next_key_++;
  try {
    workers_.emplace(key, std::thread{[this, key] { run_worker(key); }});
  } catch (const std::system_error&) {
    // Out of threads: the job stays queued for a worker that frees up.
  }
}

std::vector<std::thread> BlockingPool::take_exited_locked() {
  std::vector<std::thread> exited;
  exited.swap(exited_);
  return exited;
}

void BlockingPool::run_worker(std::uint64_t key) {
  name_current_thread(options_.thread_name);
  std::unique_lock lock{mutex_};
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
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
    if (closed_) return;
    ++idle_;
    const bool woken = wake_.wait_for(lock, options_.keep_alive, [this] { return !queue_.empty() || closed_; });
    --idle_;
    if (!woken) break;
  }
  // Keep-alive expired. Unless shutdown has already taken this thread, hand it over to be joined.
  auto self = workers_.extract(key);
  if (!self.empty()) exited_.push_back(std::move(self.mapped()));
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock{mutex_};
    closed_ = true;
    dropped.swap(queue_);
    for (auto& [key, thread] : workers_) threads.push_back(std::move(thread));
    workers_.clear();
    for (auto& thread : exited_) threads.push_back(std::move(thread));
    exited_.clear();
  }
  wake_.notify_all();
  dropped.clear();
  join_all(threads);
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock{mutex_};
  return workers_.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock{mutex_};
  return idle_;
}

}  // namespace korvane::rt
