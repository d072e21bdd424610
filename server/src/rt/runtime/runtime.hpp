// The process's async runtime: one io_context run by N io threads, with the blocking pool
// attached to it, and on request M single-threaded io_contexts, a thread each, for client
// connections (`connection_context`). Created once by the process entry; everything else
// receives executors.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime/blocking_pool.hpp"

namespace korvane::rt {

struct RuntimeOptions {
  // Number of io threads, and of connection contexts when asked for; 0 means one of each per
  // processor the process may use (usable_processors).
  std::size_t io_threads = 0;
  std::string thread_name = "korvane-io";
  BlockingPoolOptions blocking;
  // Also runs as many connection contexts, each an io_context of its own on a thread of its own
  // (named thread_name + "-c"), sharing the blocking pool. A connection placed on one keeps all
  // its handlers on that thread, instead of each posted or completed handler waking whichever io
  // thread sleeps.
  bool connection_contexts = false;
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

  // The main context; connection contexts are reached through connection_context().
  boost::asio::io_context& context() { return context_; }
  boost::asio::io_context::executor_type executor() { return context_.get_executor(); }
  std::size_t io_thread_count() const { return threads_.size(); }
  std::size_t connection_context_count() const { return connection_contexts_.size(); }

  // Makes every io thread (connection contexts' too) return as soon as its current handler ends.
  // Any thread.
  void stop();
  // Waits for the io threads to return after stop(). Fatal on an io thread.
  void join();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // An io_context whose services can be shut down ahead of its destruction: the teardown unwinds
  // the tasks of every context while all of them still exist, since a task of one may hold a
  // strand of another.
  class Context : public boost::asio::io_context {
   public:
    using boost::asio::io_context::io_context;
    void shut_down() { shutdown(); }
  };

  Context context_;
  std::optional<WorkGuard> keep_running_;
  std::vector<std::thread> threads_;
  // Declared after the main context so that they are destroyed first: a connection's task may
  // still hold objects of the main context when its context unwinds it.
  std::vector<std::unique_ptr<Context>> connection_contexts_;
  std::vector<WorkGuard> keep_connections_running_;
  std::vector<std::thread> connection_threads_;
};

// Where a new client connection lives: with connection contexts on `main`'s Runtime, the next of
// them in turn; otherwise `main` itself. Any thread.
boost::asio::io_context& connection_context(boost::asio::io_context& main);

// True on the io threads of any Runtime, where nothing may block.
bool is_io_thread();

// Writes to a closed pipe or socket must fail with EPIPE instead of killing the process.
void ignore_sigpipe();

}  // namespace korvane::rt
