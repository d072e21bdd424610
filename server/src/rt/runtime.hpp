// The process's async runtime: one io_context run by N io threads, with the blocking pool
// attached to it. Created once by the process entry; everything else receives executors.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/blocking_pool.hpp"

namespace korvane::rt {

struct RuntimeOptions {
  // Number of io threads; 0 means one per hardware thread.
  std::size_t io_threads = 0;
  std::string thread_name = "korvane-io";
  BlockingPoolOptions blocking;
};

class Runtime {
 public:
  // Also ignores SIGPIPE for the whole process (see ignore_sigpipe).
  explicit Runtime(RuntimeOptions options = {});
  // Stops and joins the io threads, then waits for running blocking jobs; queued jobs and
  // suspended tasks are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }
  boost::asio::io_context::executor_type executor() { return context_.get_executor(); }
  std::size_t io_thread_count() const { return threads_.size(); }

  // Makes every io thread return as soon as its current handler ends. Any thread.
  void stop();
  // Waits for the io threads to return after stop(). Fatal on an io thread.
  void join();

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
  std::vector<std::thread> threads_;
};

// True on the io threads of any Runtime, where nothing may block.
bool is_io_thread();

// Writes to a closed pipe or socket must fail with EPIPE instead of killing the process.
void ignore_sigpipe();

}  // namespace korvane::rt
