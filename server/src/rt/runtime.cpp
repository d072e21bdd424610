#include "rt/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <csignal>
#include <exception>
#include <string>

#include "rt/blocking.hpp"
#include "rt/fatal.hpp"
#include "rt/mpsc.hpp"
#include "rt/thread_name.hpp"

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

Runtime::Runtime(RuntimeOptions options) : keep_running_(context_.get_executor()) {
  ignore_sigpipe();
  boost::asio::make_service<BlockingService>(context_, options.blocking);
  std::size_t count = options.io_threads;
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this, name = options.thread_name] { run_io_thread(context_, name); });
  }
}

Runtime::~Runtime() {
  stop();
  join();
  // Running jobs finish while the strands they complete to still exist; what they post is
  // dropped with the io_context.
  blocking_pool(context_).shutdown();
  keep_running_.reset();
}

void Runtime::stop() { context_.stop(); }

void Runtime::join() {
  if (is_io_thread()) fatal("Runtime::join called on an io thread");
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace korvane::rt
