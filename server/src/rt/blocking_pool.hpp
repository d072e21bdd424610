// The elastic thread pool behind run_blocking: it owns its worker threads and the queue of
// jobs. Any thread may submit; the pool's owner shuts it down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::rt {

struct BlockingPoolOptions {
  // Upper bound on worker threads; jobs queue once it is reached.
  std::size_t max_threads = 512;
  // How long an idle worker waits for a job before it exits.
  std::chrono::milliseconds keep_alive = std::chrono::seconds{10};
  std::string thread_name = "korvane-blocking";
};

// A job that waits for another job never deadlocks the pool: whenever no idle worker is left
// for a queued job, a new worker starts (up to max_threads), so there is no fixed size to
// exhaust. Jobs must not throw.
class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(BlockingPoolOptions options = {});
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job. After shutdown the job is dropped unrun and false is returned.
  bool submit(Job job);

  // Stops taking jobs, drops the queued ones, waits for the running ones and joins every
  // worker. A job that never returns keeps this waiting.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  void run_worker(std::uint64_t key);
  void start_worker_locked();
  std::vector<std::thread> take_exited_locked();

  const BlockingPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::map<std::uint64_t, std::thread> workers_;
  std::vector<std::thread> exited_;  // workers that left after their keep-alive, not yet joined
  std::uint64_t next_key_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace korvane::rt
