// Freed heap memory given back to the system at a quiet point. A burst of work (a thousand logins
// at once) frees most of what it allocated, but the allocator keeps those pages resident in the
// io threads' arenas; once the burst has settled, one pass over the arenas on the blocking pool
// returns the free pages. The pass waits for a quiet period after the last burst it was told of
// and runs at most once per minimum interval, so a steady stream of work never triggers it in
// the middle and costs nothing while nothing happens. Before it, the pass runs the release
// steps other parts registered: caches an idle process need not keep (the main database's idle
// readers) let go, so that their memory is among the free pages given back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "rt/tasks/io_context_ref.hpp"

namespace korvane::rt {

// How long the process must be quiet before the pass, and the least time between two passes.
inline constexpr std::chrono::milliseconds kMemoryReleaseQuiet{200};
inline constexpr std::chrono::milliseconds kMemoryReleaseInterval{500};
// How long a step waits for a thread it asked to release what it owns at its next quiet point: an
// idle thread answers at once, so its memory is among the pages this pass gives back; a thread
// busy for longer releases later, and the pass after its work gives those pages back.
inline constexpr std::chrono::milliseconds kMemoryReleaseStepWait{20};

// Tells the process-wide release that work which may leave freed memory just happened (any
// thread). The pass runs on `where`'s blocking pool once kMemoryReleaseQuiet has gone by with no
// further call, and no sooner than kMemoryReleaseInterval after the previous pass.
void release_memory_when_quiet(IoContextRef where);

// Caps the allocator's arenas at two per processor; called once, before the process starts its
// threads. Each thread that allocates otherwise gets an arena of its own, up to eight per
// processor: with an io thread per connection context beside the main io threads and the pool, a
// burst of logins leaves its freed pages spread over that many arenas. Two per processor keeps
// the memory of a burst where one shared io_context had it, and threads still seldom wait for
// an arena. Does nothing where the allocator has no such setting.
void bound_allocator_arenas();

// Once start-up is over (any thread; blocking: on the blocking pool): the release steps run, the
// pages of the binary's and the libraries' read-only file mappings leave the process's resident
// set, and the allocator gives back the free pages start-up left. The kernel maps code in blocks of many pages around
// each first touch, so start-up code spread over the whole binary holds most of it resident;
// the pages stay in the page cache, and what runs afterwards maps again what it uses. Mappings
// with a private page of their own (written, or patched by a debugger) are left as they are.
void release_start_up_memory();

// A step the pass runs before it gives the free pages back, registered while the handle lives.
// Steps run on the blocking pool, one at a time, under the steps' lock: a step may not register
// or drop a step, and dropping a handle waits for a pass that is running the steps.
class MemoryReleaseStep {
 public:
  MemoryReleaseStep() = default;
  MemoryReleaseStep(MemoryReleaseStep&& other) noexcept;
  MemoryReleaseStep& operator=(MemoryReleaseStep&& other) noexcept;
  MemoryReleaseStep(const MemoryReleaseStep&) = delete;
  MemoryReleaseStep& operator=(const MemoryReleaseStep&) = delete;
  ~MemoryReleaseStep();

 private:
  friend MemoryReleaseStep add_memory_release_step(std::function<void()> step);
  explicit MemoryReleaseStep(std::uint64_t id) : id_(id) {}
  void drop();
  std::uint64_t id_ = 0;  // 0: no step
};

[[nodiscard]] MemoryReleaseStep add_memory_release_step(std::function<void()> step);

// How many passes have run in this process (for tests and figures).
unsigned long memory_release_passes();

}  // namespace korvane::rt
