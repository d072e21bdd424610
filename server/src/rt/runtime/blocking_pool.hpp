// The elastic thread pool behind run_blocking: it owns its worker threads and the queue of
// jobs. Any thread may submit; the pool's owner shuts it down.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvane::rt {

struct BlockingPoolOptions {
  // Upper bound on worker threads; jobs queue once it is reached.
  std::size_t max_threads = 512;
  // How long an idle worker waits for a job before it exits.
  std::chrono::milliseconds keep_alive = std::chrono::seconds{10};
  std::string thread_name = "korvane-blocking";
};

// A job that waits for another job never deadlocks the pool: a worker starts for a queued job
// that finds none idle, at once up to one per processor, beyond that once no job was taken for
// a moment (up to max_threads), so there is no fixed size to exhaust. Jobs must not throw.
//
// A job may shut down or destroy the pool it runs on (and so the Runtime that owns it): its own
// worker is then detached rather than joined, and since the workers share the pool's state,
// that worker finds the state still alive when its job returns, and exits.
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
  // worker (except the calling one, when a job calls it). A job that never returns keeps this
  // waiting.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  struct State;  // defined in blocking_pool.cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvane::rt
