// Running plain synchronous code from tasks and tasks from plain threads: run_blocking,
// run_in_place, spawn_blocking and block_on. SQLite, file I/O, hashing and name resolution
// reach the blocking pool only through these.
#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "rt/runtime/blocking_pool.hpp"
#include "rt/detail/store_outcome.hpp"
#include "rt/detail/value_of.hpp"
#include "rt/detail/wait_cell.hpp"
#include "rt/fatal.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

// g++ 12 destroys a capturing lambda that is written inside a co_await expression twice.
// Name the job first and move it in:
//   auto job = [db, key] { return load(db, key); };
//   auto row = co_await rt::run_blocking(std::move(job));
// A lambda that captures only by reference ([&]) is safe inline.

namespace korvane::rt {

// Attaches one BlockingPool to an io_context; a Runtime creates it with its options, a bare
// io_context gets the defaults on first use. A Runtime's connection contexts borrow the pool of
// its main context instead of owning one, so every task of the process shares one pool.
class BlockingService : public asio::execution_context::service {
 public:
  using key_type = BlockingService;
  static inline asio::execution_context::id id;

  explicit BlockingService(asio::execution_context& context, BlockingPoolOptions options = {})
      : asio::execution_context::service(context), own_(std::in_place, std::move(options)), pool_(&*own_) {}
  // `lent` must outlive this context's last job; the owner shuts it down.
  BlockingService(asio::execution_context& context, BlockingPool& lent)
      : asio::execution_context::service(context), pool_(&lent) {}

  BlockingPool& pool() { return *pool_; }

 private:
  void shutdown() override {
    if (own_) own_->shutdown();
  }

  std::optional<BlockingPool> own_;
  BlockingPool* pool_;
};

inline BlockingPool& blocking_pool(IoContextRef where) {
  return asio::use_service<BlockingService>(where.context()).pool();
}

namespace detail {

template <class R>
using JobValue = ValueOf<R>;

// What a job produced: its value, or the exception it threw.
template <class R>
using JobOutcome = std::expected<JobValue<R>, std::exception_ptr>;

template <class F, class R = std::invoke_result_t<F&>>
[[nodiscard]] JobOutcome<R> invoke_job(F& f) {
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f);
      return JobValue<R>{};
    } else {
      return std::invoke(f);
    }
  } catch (...) {
    return std::unexpected(std::current_exception());
  }
}

// The pool's side of one job. Dropped unrun (the pool refused it or shut down), it closes the
// cell, which ends the wait with operation_aborted.
template <class F, class R>
class PoolJob {
 public:
  PoolJob(std::shared_ptr<WaitCell<JobOutcome<R>>> cell, F f) : cell_(std::move(cell)), f_(std::move(f)) {}
  PoolJob(PoolJob&&) = default;
  PoolJob& operator=(PoolJob&&) = delete;
  ~PoolJob() {
    if (cell_) cell_->close();
  }

  void operator()() {
    auto cell = std::move(cell_);
    // Nobody waits any more: the value is given back and destroyed here, on the pool thread.
    (void)cell->put(invoke_job(f_));
  }

 private:
  std::shared_ptr<WaitCell<JobOutcome<R>>> cell_;
  F f_;
};

// The job is submitted only after the cancellation check, so a task that is already cancelled
// never starts a job (which matters for run_in_place, whose job borrows the caller's frame), and
// the task parks after submitting it, so an abort requested while the job runs lands at the
// task's next wait at the latest. When the wait is cancelled the cell's taker is marked gone,
// so the job's value is destroyed as soon as it is put.
template <class F, class R = std::invoke_result_t<F&>>
Awaitable<R> await_job(F f, bool cancellable) {
  auto executor = co_await asio::this_coro::executor;
  auto cell = std::make_shared<WaitCell<JobOutcome<R>>>();
  struct DropTaker {
    WaitCell<JobOutcome<R>>& cell;
    ~DropTaker() { cell.drop_taker(); }
  } drop_taker{*cell};
  auto submit = [&] { blocking_pool(executor).submit(PoolJob<F, R>{cell, std::move(f)}); };
  auto taken = co_await wait_for_started(CellBranch<JobOutcome<R>>{cell}, cancellable, std::move(submit));
  if (!taken) throw boost::system::system_error{asio::error::operation_aborted};
  if (!taken->has_value()) std::rethrow_exception(taken->error());
  if constexpr (!std::is_void_v<R>) co_return std::move(**taken);
}

}  // namespace detail

// Runs f() on the blocking pool and gives its value. An exception from f is rethrown here.
// When the awaiting task is cancelled, the await ends at once with operation_aborted (so the
// task ends Cancelled); f runs on to its end and its value is discarded. f is held by value:
// it must not borrow the caller's locals (use run_in_place for that).
template <class F>
Awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  return detail::await_job(std::move(f), true);
}

// Like run_blocking, but the await cannot be cancelled: it always waits for f to end, so f may
// borrow the caller's locals. A cancellation that arrives meanwhile lands at the next wait.
template <class F>
Awaitable<std::invoke_result_t<F&>> run_in_place(F f) {
  return detail::await_job(std::move(f), false);
}

// Runs f() on the blocking pool as a task of its own. join() gives f's value, Panicked when f
// threw, or Cancelled when aborted before f ended (f still runs to its end; its value is
// discarded).
template <class F>
JoinHandle<std::invoke_result_t<F&>> spawn_blocking(IoContextRef where, F f) {
  return spawn(where, run_blocking(std::move(f)));
}

// Runs a coroutine to completion from a plain thread (a blocking pool job, a named thread) and
// gives its value or rethrows its exception. On an io thread this would stall the runtime, so
// it is fatal there.
template <class T>
T block_on(IoContextRef where, Awaitable<T> body) {
  if (is_io_thread()) fatal("block_on called on an io thread");
  auto strand = asio::make_strand(where.context());
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(strand, std::move(body), asio::use_future).get();
  } else {
    detail::OutcomeSlot<T> outcome;
    asio::co_spawn(strand, detail::store_outcome(std::move(body), &outcome), asio::use_future).get();
    return std::move(*outcome);
  }
}

}  // namespace korvane::rt
