#include "rt/runtime/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "rt/fatal.hpp"
#include "rt/runtime/processors.hpp"
#include "rt/runtime/thread_name.hpp"

namespace korvane::rt {

// Shared by the pool object and every worker, so that a worker whose job destroyed the pool
// still has the state to return to.
struct BlockingPool::State {
  explicit State(BlockingPoolOptions o)
      : options(std::move(o)),
        prompt_threads(usable_processors()),
        most_spinning(std::clamp<std::size_t>(prompt_threads / 4, 1, 2)) {}

  const BlockingPoolOptions options;
  // Workers started at once for a job that finds none free: one per processor the process may
  // run on, as many as run at once.
  const std::size_t prompt_threads;
  // How many workers look for the next job at once: a few take a stream of jobs without a
  // wake-up, more would only take processors from the threads that submit them (on two
  // processors a second one would leave the submitters none).
  const std::size_t most_spinning;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::map<std::uint64_t, std::thread> workers;
  std::vector<std::thread> exited;  // workers that left after their keep-alive, not yet joined
  std::uint64_t next_key = 0;
  std::size_t idle = 0;
  std::size_t spinning = 0;            // workers looking for a job before they sleep
  std::size_t starting = 0;            // workers started that have not looked at the queue yet
  std::uint64_t taken = 0;             // jobs taken from the queue so far: the starter's progress mark
  // How long a worker that ran out of jobs looks for the next one before it sleeps: twice the
  // recent gaps between a worker's last job and its next, so a stream of jobs is taken without
  // wake-ups while sparse jobs cost no look at all.
  std::chrono::nanoseconds spin_limit{0};
  std::chrono::steady_clock::time_point last_queued;  // when the newest job was queued
  std::atomic<std::size_t> queued = 0;  // queue.size(), readable without the mutex
  // Starts the workers beyond the prompt ones; started with the first job that finds none free.
  std::thread starter;
  std::condition_variable starter_wake;
  bool closed = false;
};

namespace {

using State = BlockingPool::State;
using Job = BlockingPool::Job;

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the pool is being shut down from one of its own jobs
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

std::vector<std::thread> take_exited_locked(State& state) {
  std::vector<std::thread> exited;
  exited.swap(state.exited);
  return exited;
}

// The longest look for the next job before a worker sleeps; a gap longer than this is not worth
// looking through at all.
constexpr std::chrono::nanoseconds kMostSpinBeforeSleep = std::chrono::microseconds{50};
// A look shorter than this ends before the next job could come: the worker sleeps at once.
constexpr std::chrono::nanoseconds kLeastSpin = std::chrono::microseconds{2};
// Workers beyond the prompt ones were started for a stall; an idle one leaves after this
// (or the keep-alive, if shorter), so that a burst does not leave its extra threads behind.
constexpr std::chrono::milliseconds kExtraWorkerLinger{200};
// Beyond the prompt workers, how long the queue waits with no job taken before one more starts.
constexpr std::chrono::microseconds kStallBeforeStart{1000};
// A pause takes tens of nanoseconds, so the watch ends within a few microseconds of its limit.
constexpr std::uint32_t kPausesPerClockRead = 32;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Moves the look's length a quarter of the way towards what the last gap (from the worker's
// last job to the queueing of its next) asks: twice the gap
// (the next gap is likely alike), none when the gap outlasted the longest look, which would
// have been spent for nothing. Called with the lock held.
void note_gap_locked(State& state, std::chrono::steady_clock::time_point idle_since) {
  const std::chrono::nanoseconds gap = std::max(state.last_queued - idle_since, std::chrono::nanoseconds{0});
  const std::chrono::nanoseconds wanted = gap < kMostSpinBeforeSleep ? std::min(2 * gap, kMostSpinBeforeSleep)
                                                                     : std::chrono::nanoseconds{0};
  state.spin_limit += (wanted - state.spin_limit) / 4;
}

// A worker that ran out of jobs watches the queue for a short while before it sleeps, so a job
// that comes meanwhile is taken without waking a thread. Unlocks while it looks; true when a job
// is queued once it holds the lock again.
bool spin_for_job(State& state, std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point idle_since) {
  if (state.spinning >= state.most_spinning || state.spin_limit < kLeastSpin) return false;
  ++state.spinning;
  const auto until = idle_since + state.spin_limit;
  lock.unlock();
  // The clock is read once every few pauses: reading it on every turn made the watch a
  // noticeable share of a busy server's processor time.
  for (std::uint32_t turn = 1; state.queued.load(std::memory_order_acquire) == 0; ++turn) {
    if (turn % kPausesPerClockRead == 0 && std::chrono::steady_clock::now() >= until) break;
    cpu_relax();
  }
  lock.lock();
  --state.spinning;
  return !state.queue.empty();
}

// Whether a queued job has no worker that will take it: none idle, spinning or about to start.
bool job_unserved_locked(const State& state) {
  return state.queue.size() > state.idle + state.spinning + state.starting;
}

// Sleeps until a job is queued or the pool closes; false when the worker should leave instead:
// idle for the keep-alive, or, while there are more workers than prompt ones, for the shorter
// linger of an extra worker.
bool sleep_for_job(State& state, std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point idle_since) {
  const auto ready = [&] { return !state.queue.empty() || state.closed; };
  const auto keep_until = idle_since + state.options.keep_alive;
  const auto linger_until = idle_since + std::min<std::chrono::nanoseconds>(kExtraWorkerLinger, state.options.keep_alive);
  ++state.idle;
  bool woken = false;
  for (;;) {
    const bool extra = state.workers.size() > state.prompt_threads;
    woken = state.wake.wait_until(lock, extra ? linger_until : keep_until, ready);
    if (woken || std::chrono::steady_clock::now() >= keep_until) break;
    if (state.workers.size() > state.prompt_threads) break;  // still an extra worker: it leaves
    // The others left during its linger: it is a prompt worker now and waits out the keep-alive.
  }
  --state.idle;
  if (woken && !state.closed) note_gap_locked(state, idle_since);
  return woken;
}

void run_worker(const std::shared_ptr<State>& state, std::uint64_t key) {
  name_current_thread(state->options.thread_name);
  std::unique_lock lock{state->mutex};
  --state->starting;
  for (;;) {
    if (!state->queue.empty()) {
      Job job = std::move(state->queue.front());
      state->queue.pop_front();
      ++state->taken;
      state->queued.store(state->queue.size(), std::memory_order_release);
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
    if (state->closed) return;
    const auto idle_since = std::chrono::steady_clock::now();
    if (spin_for_job(*state, lock, idle_since)) {
      note_gap_locked(*state, idle_since);
      continue;
    }
    if (state->closed) return;
    if (!sleep_for_job(*state, lock, idle_since)) break;
  }
  // Keep-alive expired. Unless shutdown has already taken this thread, hand it over to be joined.
  auto self = state->workers.extract(key);
  if (!self.empty()) state->exited.push_back(std::move(self.mapped()));
}

void start_worker_locked(const std::shared_ptr<State>& state) {
  const std::uint64_t key = state->next_key++;
  try {
    state->workers.emplace(key, std::thread{[state, key] { run_worker(state, key); }});
    ++state->starting;
  } catch (const std::system_error&) {
    // Out of threads: the job stays queued for a worker that frees up.
  }
}

// Beyond the prompt workers: while a queued job finds no worker, one more starts whenever no job
// was taken for the stall period (the workers all run long jobs, or wait for queued ones). A
// burst of short jobs keeps the workers taking them and so starts none.
void run_starter(const std::shared_ptr<State>& state) {
  name_current_thread(state->options.thread_name);
  std::unique_lock lock{state->mutex};
  for (;;) {
    if (state->closed) return;
    if (!job_unserved_locked(*state) || state->workers.size() >= state->options.max_threads) {
      state->starter_wake.wait(lock);
      continue;
    }
    const std::uint64_t mark = state->taken;
    const auto until = std::chrono::steady_clock::now() + kStallBeforeStart;
    state->starter_wake.wait_until(lock, until, [&] { return state->closed || state->taken != mark; });
    if (state->closed) return;
    if (state->taken != mark || std::chrono::steady_clock::now() < until) continue;
    if (job_unserved_locked(*state) && state->workers.size() < state->options.max_threads) {
      start_worker_locked(state);
    }
  }
}

// A queued job that no worker will take: a prompt worker, or the starter told to watch.
void provide_worker_locked(const std::shared_ptr<State>& state, bool& wake_starter) {
  if (state->workers.size() < state->prompt_threads) {
    start_worker_locked(state);
    return;
  }
  if (!state->starter.joinable()) {
    try {
      state->starter = std::thread{[state] { run_starter(state); }};
    } catch (const std::system_error&) {
      start_worker_locked(state);  // no starter: the worker of before
    }
    return;
  }
  wake_starter = true;
}

}  // namespace

BlockingPool::BlockingPool(BlockingPoolOptions options) : state_(std::make_shared<State>(std::move(options))) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(Job job) {
  std::vector<std::thread> exited;
  bool wake = false;
  bool wake_starter = false;
  {
    std::lock_guard lock{state_->mutex};
    if (state_->closed) return false;
    state_->queue.push_back(std::move(job));
    state_->last_queued = std::chrono::steady_clock::now();
    const std::size_t queued = state_->queue.size();
    state_->queued.store(queued, std::memory_order_release);
    // Every queued job needs a worker that will take it: a spinning one (it looks at the queue
    // again under the lock before it sleeps), an idle one, one starting, or a new one.
    if (job_unserved_locked(*state_) && state_->workers.size() < state_->options.max_threads) {
      provide_worker_locked(state_, wake_starter);
    } else {
      wake = queued > state_->spinning;
    }
    exited = take_exited_locked(*state_);
  }
  // Woken after the lock is released, so the worker does not wake only to wait for it.
  if (wake) state_->wake.notify_one();
  if (wake_starter) state_->starter_wake.notify_one();
  join_all(exited);
  return true;
}

void BlockingPool::shutdown() {
  // Kept alive for this call even if a job destroys the pool object meanwhile.
  auto state = state_;
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock{state->mutex};
    state->closed = true;
    if (state->starter.joinable()) threads.push_back(std::move(state->starter));
    dropped.swap(state->queue);
    state->queued.store(0, std::memory_order_release);
    for (auto& [key, thread] : state->workers) threads.push_back(std::move(thread));
    state->workers.clear();
    for (auto& thread : state->exited) threads.push_back(std::move(thread));
    state->exited.clear();
  }
  state->wake.notify_all();
  state->starter_wake.notify_all();
  dropped.clear();
  join_all(threads);
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock{state_->mutex};
  return state_->workers.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock{state_->mutex};
  return state_->idle;
}

}  // namespace korvane::rt
