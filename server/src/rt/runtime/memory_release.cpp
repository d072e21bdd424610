#include "rt/runtime/memory_release.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/processors.hpp"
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
  // The registered steps, in the order they came; taken only by the pass and the handles.
  std::mutex steps_mutex;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> steps;
  std::uint64_t next_step = 1;
};

ReleaseState& release_state() {
  static ReleaseState state;
  return state;
}

void run_release_steps() {
  auto& state = release_state();
  std::lock_guard lock{state.steps_mutex};
  for (auto& entry : state.steps) entry.second();
}

void trim_free_pages() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void give_back_free_pages() {
  run_release_steps();
  trim_free_pages();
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

MemoryReleaseStep add_memory_release_step(std::function<void()> step) {
  auto& state = release_state();
  std::lock_guard lock{state.steps_mutex};
  const std::uint64_t id = state.next_step++;
  state.steps.emplace_back(id, std::move(step));
  return MemoryReleaseStep(id);
}

MemoryReleaseStep::MemoryReleaseStep(MemoryReleaseStep&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

MemoryReleaseStep& MemoryReleaseStep::operator=(MemoryReleaseStep&& other) noexcept {
  if (this != &other) {
    drop();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

MemoryReleaseStep::~MemoryReleaseStep() { drop(); }

void MemoryReleaseStep::drop() {
  if (id_ == 0) return;
  auto& state = release_state();
  std::function<void()> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock{state.steps_mutex};
    const auto at = std::find_if(state.steps.begin(), state.steps.end(), [this](const auto& e) { return e.first == id_; });
    if (at != state.steps.end()) {
      dropped = std::move(at->second);
      state.steps.erase(at);
    }
  }
  id_ = 0;
}

unsigned long memory_release_passes() { return release_state().passes.load(std::memory_order_relaxed); }

namespace {

struct ReadOnlyMapping {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
};

// The private, not writable mappings of files whose every resident page is the file's own.
std::vector<ReadOnlyMapping> read_only_file_mappings() {
  std::vector<ReadOnlyMapping> found;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::optional<ReadOnlyMapping> current;
  while (std::getline(smaps, line)) {
    if (line.starts_with("Anonymous:")) {
      if (current && std::strtoull(line.c_str() + 10, nullptr, 10) == 0) found.push_back(*current);
      current.reset();
      continue;
    }
    // A mapping's first line: "first-last perms offset device inode [path]"; its fields' names
    // end with ':', an address range never does before its path.
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space || line[space - 1] == ':') continue;
    current.reset();
    const std::string_view perms = std::string_view(line).substr(space + 1, 4);
    const auto path = line.find(" /");
    if (perms.size() != 4 || perms[0] != 'r' || perms[1] != '-' || perms[3] != 'p' || path == std::string::npos) {
      continue;
    }
    current = ReadOnlyMapping{std::strtoull(line.c_str(), nullptr, 16),
                              std::strtoull(line.c_str() + dash + 1, nullptr, 16)};
  }
  return found;
}

}  // namespace

void release_start_up_memory() {
  // The steps go first: the code they run, and that of the threads they ask, is mapped at its
  // first touch in blocks of many pages around it; run before the mappings let go, it leaves
  // with the rest of start-up's code instead of staying resident.
  run_release_steps();
  for (const auto& mapping : read_only_file_mappings()) {
    (void)::madvise(reinterpret_cast<void*>(mapping.first), mapping.last - mapping.first, MADV_DONTNEED);
  }
  trim_free_pages();
}

void bound_allocator_arenas() {
#if defined(__GLIBC__)
  const int processors = static_cast<int>(usable_processors());
  (void)mallopt(M_ARENA_MAX, 2 * processors);
#endif
}

}  // namespace korvane::rt
