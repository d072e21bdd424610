#include "rt/runtime/memory_release.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::rt {
namespace {

// One per process: the allocator's arenas are the process's.
struct ReleaseState {
  std::mutex mutex;
  bool armed = false;  // a releasing task is running
  Clock::time_point last_note{};
  Clock::time_point last_pass{};
  std::atomic<unsigned long> passes{0};
};

ReleaseState& release_state() {
  static ReleaseState state;
  return state;
}

void give_back_free_pages() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

// Clears the armed flag however the task ends, so a runtime stopped while the task slept (or
// before it started: the guard is a parameter, so the frame owns it from its creation) leaves
// the next call free to start another.
class Disarm {
 public:
  Disarm() = default;
  Disarm(Disarm&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  Disarm& operator=(Disarm&&) = delete;
  ~Disarm() {
    if (!active_) return;
    auto& state = release_state();
    std::lock_guard lock{state.mutex};
    state.armed = false;
  }
  void cleared() { active_ = false; }  // the flag was cleared under the lock that saw no newer call

 private:
  bool active_ = true;
};

// The instant the pass is due, or none when it is due now (then the pass is counted as begun).
std::optional<Clock::time_point> pass_due(ReleaseState& state, Clock::time_point now) {
  std::lock_guard lock{state.mutex};
  const auto due = std::max(state.last_note + kMemoryReleaseQuiet, state.last_pass + kMemoryReleaseInterval);
  if (now < due) return due;
  state.last_pass = now;
  return std::nullopt;
}

// True when a call came in after the pass began: that work's memory waits for another pass. The
// flag is cleared under the same lock otherwise, so no call is left without a pass.
bool noted_since_pass(ReleaseState& state) {
  std::lock_guard lock{state.mutex};
  if (state.last_note >= state.last_pass) return true;
  state.armed = false;
  return false;
}

Awaitable<void> release_after_quiet(Disarm disarm) {
  auto& state = release_state();
  do {
    while (auto due = pass_due(state, Clock::now())) co_await sleep_until(*due);
    auto pass = [] { give_back_free_pages(); };
    co_await run_in_place(std::move(pass));
    state.passes.fetch_add(1, std::memory_order_relaxed);
  } while (noted_since_pass(state));
  disarm.cleared();
}

}  // namespace

void release_memory_when_quiet(IoContextRef where) {
  auto& state = release_state();
  {
    std::lock_guard lock{state.mutex};
    state.last_note = Clock::now();
    if (state.armed) return;
    state.armed = true;
  }
  (void)spawn(where, release_after_quiet(Disarm{}));
}

unsigned long memory_release_passes() { return release_state().passes.load(std::memory_order_relaxed); }

void bound_allocator_arenas() {
#if defined(__GLIBC__)
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  (void)mallopt(M_ARENA_MAX, 2 * processors);
#endif
}

}  // namespace korvane::rt
