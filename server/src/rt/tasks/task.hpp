// Tasks: a coroutine started on its own strand, and the JoinHandle through which its owner
// awaits, aborts or forgets it. Any code that starts concurrent work goes through spawn().
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/detail/wait_cell.hpp"
#include "rt/fatal.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/join_error.hpp"
#include "rt/tasks/task_strand.hpp"

namespace korvane::rt {

namespace asio = boost::asio;

namespace detail {

// Told when a task ends (or is destroyed unfinished); lets a TaskSet learn the order in which its
// tasks end.
class TaskListener {
 public:
  virtual ~TaskListener() = default;
  virtual void task_finished(std::uint64_t key) noexcept = 0;
};

// The part of a task that does not depend on its value type: what AbortHandle needs.
class TaskControl {
 public:
  explicit TaskControl(asio::io_context& context) : strand(task_strand(context)) {}
  explicit TaskControl(asio::strand<asio::io_context::executor_type> shared) : strand(std::move(shared)) {}
  virtual ~TaskControl() = default;

  virtual bool is_finished() const = 0;

  // Any thread: the emit itself runs on the task's strand, as the signal requires.
  static void abort(const std::shared_ptr<TaskControl>& task) {
    task->abort_requested.store(true);
    asio::post(task->strand, [task] { task->abort_signal.emit(asio::cancellation_type::terminal); });
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal abort_signal;  // emitted only on the strand
  std::atomic<bool> abort_requested{false};
};

template <class T>
struct TaskState final : TaskControl {
  using Outcome = std::expected<T, JoinError>;

  explicit TaskState(asio::io_context& context) : TaskControl(context) {}
  explicit TaskState(asio::strand<asio::io_context::executor_type> shared) : TaskControl(std::move(shared)) {}

  bool is_finished() const override { return outcome_cell.is_done(); }

  // Closed without a value when the task's frame was destroyed before it ended. It lives in the
  // state's own allocation: whoever waits on it shares the state's ownership.
  WaitCell<Outcome> outcome_cell;
  bool joined = false;  // touched only by the owner of the handle
  std::shared_ptr<TaskListener> listener;
  std::uint64_t listener_key = 0;

  void finish(Outcome result) {
    // Handed back only when nobody will join (the handle was dropped): it is dropped here.
    (void)outcome_cell.put(std::move(result));
    if (listener) listener->task_finished(listener_key);
  }

  void abandon() {
    outcome_cell.close();
    if (listener) listener->task_finished(listener_key);
  }
};

// Once abort was asked for, any exception that ends the task counts as the cancellation landing;
// otherwise an escaping exception is a fault.
inline JoinError classify_failure(std::exception_ptr error, bool abort_requested) {
  if (abort_requested) return JoinError::cancelled();
  return JoinError::panicked(std::move(error));
}

// The bottom frame of every task, in place of co_spawn's entry and a wrapper above it: one frame
// per task instead of two (about 0.4 KiB less for each task that waits). It keeps the task's
// io_context at work while it lives, starts the body on the task's strand (at once when the
// caller already runs on it, posted otherwise, as co_spawn does), lets nothing escape, and
// always hands the outcome to the handle.
template <class T>
asio::awaitable<asio::detail::awaitable_thread_entry_point, asio::any_io_executor> task_entry(
    std::shared_ptr<TaskState<T>> state, Awaitable<T> body) {
  const auto work = asio::prefer(state->strand.get_inner_executor(), asio::execution::outstanding_work.tracked);
  // If the io_context is destroyed while the task is suspended, its frame is destroyed without
  // an outcome; whoever joins it then sees it Cancelled.
  struct Abandon {
    TaskState<T>* state;
    ~Abandon() {
      if (state) state->abandon();
    }
  } abandon{state.get()};

  co_await asio::dispatch(asio::use_awaitable);
  std::optional<typename TaskState<T>::Outcome> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      result.emplace();
    } else {
      result.emplace(co_await std::move(body));
    }
  } catch (...) {
    result.emplace(std::unexpected(classify_failure(std::current_exception(), state->abort_requested.load())));
  }
  abandon.state = nullptr;
  state->finish(std::move(*result));
  (void)work;
}

template <class T>
void launch_task(const std::shared_ptr<TaskState<T>>& state, Awaitable<T> body) {
  // The task's cancellation hangs straight off the state's abort signal (no relay between
  // them); the frame holds the state, and so the signal, until it ends.
  auto entry = task_entry<T>(state, std::move(body));
  asio::cancellation_state cancellation(state->abort_signal.slot());
  asio::detail::awaitable_thread<asio::any_io_executor>(std::move(entry), asio::any_io_executor(state->strand),
                                                      state->abort_signal.slot(), cancellation)
      .launch();
}

template <class T>
std::shared_ptr<TaskState<T>> start_task(IoContextRef where, Awaitable<T> body,
                                         std::shared_ptr<TaskListener> listener = {}, std::uint64_t key = 0) {
  auto state = std::make_shared<TaskState<T>>(where.context());
  state->listener = std::move(listener);
  state->listener_key = key;
  launch_task(state, std::move(body));
  return state;
}

// The outcome of a task as its joiner sees it: a task destroyed unfinished counts as Cancelled.
template <class T>
[[nodiscard]] std::expected<T, JoinError> joined_outcome(std::expected<std::expected<T, JoinError>, RecvError> taken) {
  if (!taken) return std::unexpected(JoinError::cancelled());
  return std::move(*taken);
}

}  // namespace detail

// Aborts a task without owning it; copyable, and usable from any thread.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskControl> task) : task_(std::move(task)) {}

  void abort() const {
    if (task_) detail::TaskControl::abort(task_);
  }
  bool is_finished() const { return task_ && task_->is_finished(); }

 private:
  std::shared_ptr<detail::TaskControl> task_;
};

// The branch that joins a task (see JoinHandle::join_branch).
template <class T>
class JoinBranch {
 public:
  using Output = std::expected<T, JoinError>;

  explicit JoinBranch(std::shared_ptr<detail::TaskState<T>> state)
      : state_(std::move(state)), outcome_(std::shared_ptr<detail::WaitCell<Output>>(state_, &state_->outcome_cell)) {}

  std::optional<Output> poll(detail::PollContext& cx) {
    auto taken = outcome_.poll(cx);
    if (!taken) return std::nullopt;
    state_->joined = true;
    return detail::joined_outcome<T>(std::move(*taken));
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
  detail::CellBranch<Output> outcome_;
};

// The owner's side of a task: one owner, so it moves but does not copy. Dropping it detaches the
// task, which runs on to its end. The handle is not shared between threads; abort() may be
// called from any thread, and abort_handle() gives others that power. A handle (like an
// AbortHandle) holds its task's strand, so it must not outlive the task's io_context.
template <class T>
class JoinHandle {
 public:
  using Outcome = std::expected<T, JoinError>;

  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  bool valid() const { return state_ != nullptr; }

  // True once the task has ended, whether or not its outcome was taken.
  bool is_finished() const { return state_ && state_->is_finished(); }

  // Terminal cancellation: the task's current wait ends with operation_aborted, and so does any
  // later one; the task then joins as Cancelled. A task that already ended keeps its outcome.
  void abort() const {
    if (state_) detail::TaskControl::abort(state_);
  }

  AbortHandle abort_handle() const { return AbortHandle{state_}; }

  // Waits for the outcome and takes it; joining twice is a fault. Cancelling the wait takes
  // nothing: the task runs on and the next join (or try_join) gets its outcome.
  Awaitable<Outcome> join() { return wait(join_branch()); }

  // join() as a branch of a select.
  JoinBranch<T> join_branch() {
    if (!state_ || state_->joined) fatal("JoinHandle joined after its outcome was taken");
    return JoinBranch<T>{state_};
  }

  // The outcome when the task has already ended, without waiting.
  std::optional<Outcome> try_join() {
    if (!state_ || state_->joined) return std::nullopt;
    auto taken = state_->outcome_cell.try_take();
    if (!taken && taken.error() == TryRecvError::Empty) return std::nullopt;
    state_->joined = true;
    if (!taken) return detail::joined_outcome<T>(std::unexpected(RecvError::Closed));
    return std::move(*taken);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` on a new strand of `where`'s io_context (on the strand its tasks share, when one
// thread runs it: see task_strand). Exceptions that escape it are caught at the top of the task
// and reported by join() as Panicked.
template <class T>
JoinHandle<T> spawn(IoContextRef where, Awaitable<T> body) {
  return JoinHandle<T>{detail::start_task<T>(where, std::move(body))};
}

// Starts `body` on the strand of the task that calls it (`co_await rt::current_executor`), or on
// a new strand when that executor is not a strand. The two never run at once, and a wake-up
// between them lands on the thread that runs the strand, so handing work to a task beside one's
// own costs no thread hand-over. Meant for short work the caller awaits while it keeps serving
// other waits; a long job on the shared strand delays the caller.
//
// With a listener, it is told when the task ends (or is destroyed unfinished), as a TaskSet's
// tasks tell theirs, the task already counted as finished. It is told from the shared strand, so
// it may touch what the caller's task owns, and only when the task shares it: a task started on a
// strand of its own (the caller on none) tells nobody.
template <class T>
JoinHandle<T> spawn_beside(const asio::any_io_executor& caller, Awaitable<T> body,
                           std::shared_ptr<detail::TaskListener> listener) {
  using Strand = asio::strand<asio::io_context::executor_type>;
  const auto* strand = caller.target<Strand>();
  if (strand == nullptr) return spawn(IoContextRef(caller), std::move(body));
  auto state = std::make_shared<detail::TaskState<T>>(*strand);
  state->listener = std::move(listener);
  detail::launch_task(state, std::move(body));
  return JoinHandle<T>{std::move(state)};
}

template <class T>
JoinHandle<T> spawn_beside(const asio::any_io_executor& caller, Awaitable<T> body) {
  return spawn_beside(caller, std::move(body), nullptr);
}

}  // namespace korvane::rt
