// Internal to rt: how a task or a plain thread waits. A wait polls one or more branches (things
// to wait for); a branch that is not ready registers the wait's Waker with its primitive, under
// that primitive's lock, and the primitive wakes the Waker once something changed. The task then
// polls again. Nothing is taken from a primitive except by a poll that finds it ready, so a wait
// that is cancelled, or a select branch that loses, consumes nothing.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "rt/awaitable.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace korvane::rt::detail {

class ParkedWaits;
class ParkStart;
struct CancelParked;

// The completion handler of a park, as the awaiting frame hands it over: the task's thread of
// execution, resumed in that frame. Its executor and cancellation slot are read from it when
// needed rather than kept beside it: the task's own frame already holds both (and keeps its
// io_context at work while it lives).
using ParkHandler =
    boost::asio::detail::awaitable_async_op_handler<void(boost::system::error_code), boost::asio::any_io_executor>;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The one thing a waiting task parks on (or a plain thread blocks on). Wake-ups do not count:
// several before the next wait are one. Always held by shared_ptr.
class Waker : public std::enable_shared_from_this<Waker> {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Any thread, any lock released. The parked task's resumption is posted to its own executor,
  // never run inline; a blocked thread is notified; with nobody waiting yet, the next wait
  // returns at once.
  void wake();
  // The same, with the resumption deferred as a continuation of the handler running on this
  // thread (Asio's defer): on an io thread it runs here once that handler returns, instead of
  // waking another thread. Only for a waker whose task is done with the thread soon.
  void wake_as_continuation();

  // Blocks the calling thread until woken (true) or until the deadline passes (false).
  bool wait_blocking(Deadline deadline);

 private:
  friend class ParkedWaits;
  friend class ParkStart;
  friend struct CancelParked;

  void wake_with(bool continuation);
  void park(ParkHandler parked, bool cancellable);
  void deliver();
  void cancel();

  std::mutex mutex_;
  // The condition of a plain thread blocked in wait_blocking, which lives on that thread's stack:
  // a task's Waker never needs one. Notified under mutex_, so it is gone only once unset.
  std::condition_variable* thread_wake_ = nullptr;
  bool woken_ = false;
  bool delivery_posted_ = false;
  // The parked task's handler, kept in place: a park allocates nothing here.
  std::optional<ParkHandler> parked_;
  // Links in the registry of parked waits of the parked task's io_context; the links are
  // guarded by the registry's mutex.
  ParkedWaits* registry_ = nullptr;
  Waker* registry_prev_ = nullptr;
  Waker* registry_next_ = nullptr;
  bool registered_ = false;
};

// What a branch's poll is given: the wait's Waker (made on first use) and the waiting task's
// executor (none for a plain thread), for branches that start a timer.
class PollContext {
 public:
  PollContext() = default;
  explicit PollContext(const boost::asio::any_io_executor& executor) : in_task_(true), context_(io_context_of(executor)) {}

  const std::shared_ptr<Waker>& waker() {
    if (!waker_) waker_ = std::make_shared<Waker>();
    return waker_;
  }
  // False for a plain thread's wait.
  bool in_task() const { return in_task_; }
  // The io_context the waiting task runs on, directly or through a strand; none for a plain
  // thread, or a task on any other executor. Kept rather than the executor itself: it is all a
  // branch needs (a timer), and it is a pointer where an executor is several words, in every
  // waiting frame.
  boost::asio::io_context* io_context() const { return context_; }

 private:
  static boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& executor);

  std::shared_ptr<Waker> waker_;
  bool in_task_ = false;
  boost::asio::io_context* context_ = nullptr;
};

// A branch as the wait loops see it: true once it is ready (its value then taken and kept by the
// branch), false after registering the context's waker.
class Pollable {
 public:
  virtual bool poll(PollContext& cx) = 0;

 protected:
  ~Pollable() = default;
};

// Polls each branch once, from `start` round to the one before it: the first ready one, if any.
std::optional<std::size_t> poll_round(std::span<Pollable* const> branches, std::size_t start, PollContext& cx);

// A fair starting branch for select_random.
std::size_t random_index(std::size_t count);

[[noreturn]] void throw_operation_aborted();

// Starts a park: the handler goes to the context's Waker.
class ParkStart {
 public:
  ParkStart(PollContext& cx, bool cancellable) : cx_(&cx), cancellable_(cancellable) {}
  void operator()(ParkHandler handler) const;

 private:
  PollContext* cx_;
  bool cancellable_;
};

// One park of a task's wait, awaited as an operation (`co_await park(cx, cancellable)`): resumes
// once the Waker is woken, or, when `cancellable`, with operation_aborted once the task's
// cancellation arrives. An operation rather than a coroutine, so that the park takes no frame
// of its own: the wait that parks (a select, polling in its own frame) is the frame resumed.
// Not an aggregate: it is made inside the co_await expression (see the g++ 12 trap).
class Park {
 public:
  Park(PollContext& cx, bool cancellable) : cx_(&cx), cancellable_(cancellable) {}

  template <boost::asio::completion_token_for<void(boost::system::error_code)> CompletionToken>
  auto operator()(CompletionToken&& token) const {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(ParkStart{*cx_, cancellable_},
                                                                                        token);
  }

 private:
  PollContext* cx_;
  bool cancellable_;
};

Park park(PollContext& cx, bool cancellable);

// After a first poll round found nothing ready: parks until woken and polls again, until one
// branch is ready, and gives its index. Each round starts at branch 0, or with `random_start`
// at a randomly chosen branch. When `cancellable`, cancellation of the awaiting task (arriving
// while it waits, or between a wake-up and the task's resumption) ends the wait with
// operation_aborted and no branch is polled again; when not, cancellation is left for the
// task's next wait.
Awaitable<std::size_t> wait_until_ready(std::span<Pollable* const> branches, bool random_start, bool cancellable,
                                        PollContext& cx);

// For a plain thread and one branch: true once it is ready, false when the deadline passed
// first. Fatal on an io thread.
bool wait_until_ready_blocking(Pollable& branch, Deadline deadline);

// Cooperative budget: waits that keep finding their branch ready never give up the io thread.
// Every kReadyBudget waits in a row without a park on one thread, the next wait first yields
// (posts itself to the back of its executor's queue), so that such a task neither starves the
// other tasks of that thread nor misses its own cancellation. True when the caller must yield
// now.
inline constexpr int kReadyBudget = 128;
bool spend_ready_budget();
Awaitable<void> yield_now();

// Ends a cancellable wait before its first poll when the task's cancellation was already
// requested, so that a cancelled task takes nothing even from a ready branch.
inline void check_cancelled(const boost::asio::cancellation_state& state) {
  if (state.cancelled() != boost::asio::cancellation_type::none) throw_operation_aborted();
}

}  // namespace korvane::rt::detail
