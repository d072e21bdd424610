#include "rt/runtime/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <string>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/processors.hpp"
#include "rt/fatal.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/shared_context.hpp"
#include "rt/runtime/thread_name.hpp"
#include "rt/tasks/task_strand.hpp"

namespace korvane::rt {
namespace {

thread_local bool t_io_thread = false;
thread_local boost::asio::io_context* t_io_context = nullptr;

// Owns the wake-ups of one wake_from_io_job. Dropped unrun (the io_context shutting down), it
// makes none: no task of that io_context runs again.
class WakeJob {
 public:
  explicit WakeJob(mpsc::DeferredWakes wakes) : wakes_(std::move(wakes)) {}
  WakeJob(WakeJob&&) noexcept = default;
  WakeJob& operator=(WakeJob&&) = delete;
  ~WakeJob() { wakes_.forget(); }
  void operator()() { wakes_.wake_all(); }

 private:
  mpsc::DeferredWakes wakes_;
};

// The listeners' context: an io_context whose services the Runtime's teardown shuts down with
// the connection contexts', ahead of any context's destruction.
class ListeningContext : public boost::asio::io_context {
 public:
  using boost::asio::io_context::io_context;
  void shut_down() { shutdown(); }
};

// On a Runtime's main context when it runs connection contexts: hands them out in turn, and owns
// the listeners' context, which it never hands out.
class ConnectionContexts : public boost::asio::execution_context::service {
 public:
  using key_type = ConnectionContexts;
  static inline boost::asio::execution_context::id id;

  ConnectionContexts(boost::asio::execution_context& owner, std::vector<boost::asio::io_context*> contexts = {},
                     std::unique_ptr<ListeningContext> listening = nullptr)
      : boost::asio::execution_context::service(owner),
        contexts_(std::move(contexts)),
        listening_(std::move(listening)) {}

  ListeningContext* listening() const { return listening_.get(); }

  boost::asio::io_context* next() {
    if (contexts_.empty()) return nullptr;
    const std::size_t turn = next_.fetch_add(1, std::memory_order_relaxed);
    return contexts_[turn % contexts_.size()];
  }

 private:
  void shutdown() override {}

  const std::vector<boost::asio::io_context*> contexts_;
  const std::unique_ptr<ListeningContext> listening_;
  std::atomic<std::size_t> next_{0};
};

// On each connection context: the Runtime's main context.
class MainContext : public boost::asio::execution_context::service {
 public:
  using key_type = MainContext;
  static inline boost::asio::execution_context::id id;

  explicit MainContext(boost::asio::execution_context& owner, boost::asio::io_context* main = nullptr)
      : boost::asio::execution_context::service(owner), main_(main) {}

  boost::asio::io_context* main() const { return main_; }

 private:
  void shutdown() override {}

  boost::asio::io_context* const main_;
};

void run_io_thread(boost::asio::io_context& context, const std::string& name) {
  name_current_thread(name);
  t_io_thread = true;
  t_io_context = &context;
  try {
    context.run();
  } catch (const std::exception& e) {
    fatal(std::string{"a handler threw on an io thread: "} + e.what());
  } catch (...) {
    fatal("a handler threw on an io thread");
  }
}

// The listeners' context of the Runtime whose main context is `main`; none without one.
ListeningContext* listening_context(boost::asio::io_context& main) {
  if (!boost::asio::has_service<ConnectionContexts>(main)) return nullptr;
  return boost::asio::use_service<ConnectionContexts>(main).listening();
}

}  // namespace

bool is_io_thread() { return t_io_thread; }

namespace mpsc {

void wake_as_continuation(DeferredWakes wakes) {
  if (wakes.size() == 1 && t_io_context != nullptr) {
    wakes.wake_all_as_continuation();
    return;
  }
  wake_from_io_job(std::move(wakes));
}

void wake_from_io_job(DeferredWakes wakes) {
  if (wakes.size() < 2 || t_io_context == nullptr) return;  // `wakes` wakes them as it goes
  boost::asio::post(*t_io_context, WakeJob(std::move(wakes)));
}

}  // namespace mpsc

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

boost::asio::io_context& connection_context(boost::asio::io_context& main) {
  if (!boost::asio::has_service<ConnectionContexts>(main)) return main;
  auto* home = boost::asio::use_service<ConnectionContexts>(main).next();
  return home != nullptr ? *home : main;
}

IoContextRef listener_context(IoContextRef main) {
  auto* listening = listening_context(main.context());
  return listening != nullptr ? IoContextRef(*listening) : main;
}

IoContextRef shared_context(IoContextRef where) {
  auto& context = where.context();
  if (!boost::asio::has_service<MainContext>(context)) return where;
  auto* main = boost::asio::use_service<MainContext>(context).main();
  return main != nullptr ? IoContextRef(*main) : where;
}

Runtime::Runtime(RuntimeOptions options) : keep_running_(context_.get_executor()) {
  ignore_sigpipe();
  auto& pool = boost::asio::make_service<BlockingService>(context_, options.blocking).pool();
  // By default the main context gets one io thread per processor the process may use, and so do
  // the connection contexts. Where the process is confined to fewer processors than the machine
  // has (taskset, a cpuset, a CPU quota), threads beyond them only take turns on the same
  // processors: a connection whose frame is ready waits behind every other runnable io thread's
  // turn, which on two processors of fifteen put one answer in a hundred 30 ms late.
  const std::size_t main_count = options.io_threads != 0 ? options.io_threads : usable_processors();
  const std::size_t context_count = main_count;
  if (options.connection_contexts) {
    std::vector<boost::asio::io_context*> handed_out;
    connection_contexts_.reserve(context_count);
    keep_connections_running_.reserve(context_count);
    for (std::size_t i = 0; i < context_count; ++i) {
      // One thread runs it: Asio then keeps the handlers that thread posts to itself on a
      // private queue without waking anyone.
      auto& context = *connection_contexts_.emplace_back(std::make_unique<Context>(1));
      share_task_strand(context);
      boost::asio::make_service<BlockingService>(context, pool);
      boost::asio::make_service<MainContext>(context, &context_);
      keep_connections_running_.emplace_back(context.get_executor());
      handed_out.push_back(&context);
    }
    auto listening = std::make_unique<ListeningContext>(1);
    share_task_strand(*listening);
    boost::asio::make_service<BlockingService>(*listening, pool);
    boost::asio::make_service<MainContext>(*listening, &context_);
    keep_connections_running_.emplace_back(listening->get_executor());
    boost::asio::make_service<ConnectionContexts>(context_, std::move(handed_out), std::move(listening));
  }
  threads_.reserve(main_count);
  for (std::size_t i = 0; i < main_count; ++i) {
    threads_.emplace_back([this, name = options.thread_name] { run_io_thread(context_, name); });
  }
  connection_threads_.reserve(connection_contexts_.size());
  for (auto& context : connection_contexts_) {
    connection_threads_.emplace_back(
        [context = context.get(), name = options.thread_name + "-c"] { run_io_thread(*context, name); });
  }
  if (auto* listening = listening_context(context_)) {
    connection_threads_.emplace_back([listening, name = options.thread_name + "-a"] { run_io_thread(*listening, name); });
  }
}

Runtime::~Runtime() {
  stop();
  join();
  // Running jobs finish while the strands they complete to still exist; what they post is
  // dropped with the io_context.
  blocking_pool(context_).shutdown();
  keep_connections_running_.clear();
  keep_running_.reset();
  if (connection_contexts_.empty()) return;
  // A connection's task unwound here may release a strand of the main context and a main task a
  // strand of a connection context: every context is shut down (its tasks unwound) before any is
  // destroyed. The second pass drops what the main context's unwinding posted to the others.
  auto* listening = listening_context(context_);
  for (auto& context : connection_contexts_) context->shut_down();
  if (listening) listening->shut_down();
  context_.shut_down();
  for (auto& context : connection_contexts_) context->shut_down();
  if (listening) listening->shut_down();
}

void Runtime::stop() {
  context_.stop();
  for (auto& context : connection_contexts_) context->stop();
  if (auto* listening = listening_context(context_)) listening->stop();
}

void Runtime::join() {
  if (is_io_thread()) fatal("Runtime::join called on an io thread");
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  for (auto& thread : connection_threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace korvane::rt
