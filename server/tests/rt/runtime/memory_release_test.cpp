#include "rt/runtime/memory_release.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "rt/runtime/runtime.hpp"

namespace korvane::rt {
namespace {

using namespace std::chrono_literals;

// Waits until the pass count goes past `seen`; false after 10 s.
bool pass_after(unsigned long seen) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (memory_release_passes() <= seen) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A burst of calls makes one pass once it has settled; a call after that pass makes another.
TEST(MemoryReleaseTest, OnePassPerSettledBurst) {
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
  const auto before = memory_release_passes();
  for (int i = 0; i < 50; ++i) release_memory_when_quiet(runtime);
  ASSERT_TRUE(pass_after(before));
  std::this_thread::sleep_for(kMemoryReleaseQuiet + kMemoryReleaseInterval);
  EXPECT_EQ(memory_release_passes(), before + 1);
  release_memory_when_quiet(runtime);
  EXPECT_TRUE(pass_after(before + 1));
}

// A registered step runs in each pass until its handle is dropped (or moved from and dropped).
TEST(MemoryReleaseTest, StepsRunInThePassWhileRegistered) {
  Runtime runtime{RuntimeOptions{.io_threads = 1}};
  std::atomic<int> kept_runs{0};
  std::atomic<int> dropped_runs{0};
  MemoryReleaseStep kept = add_memory_release_step([&] { ++kept_runs; });
  std::optional<MemoryReleaseStep> dropped(add_memory_release_step([&] { ++dropped_runs; }));
  MemoryReleaseStep moved = std::move(*dropped);
  dropped.reset();  // the moved-from handle drops nothing
  auto before = memory_release_passes();
  release_memory_when_quiet(runtime);
  ASSERT_TRUE(pass_after(before));
  EXPECT_EQ(kept_runs.load(), 1);
  EXPECT_EQ(dropped_runs.load(), 1);
  moved = MemoryReleaseStep{};
  std::this_thread::sleep_for(kMemoryReleaseInterval);
  before = memory_release_passes();
  release_memory_when_quiet(runtime);
  ASSERT_TRUE(pass_after(before));
  EXPECT_EQ(kept_runs.load(), 2);
  EXPECT_EQ(dropped_runs.load(), 1);
}

// A runtime stopped while its pass waited leaves the next runtime's calls their own pass.
TEST(MemoryReleaseTest, AStoppedRuntimeLeavesTheNextOneItsPass) {
  std::optional<Runtime> first(std::in_place, RuntimeOptions{.io_threads = 1});
  const auto before = memory_release_passes();
  release_memory_when_quiet(*first);
  first.reset();
  Runtime second{RuntimeOptions{.io_threads = 1}};
  release_memory_when_quiet(second);
  EXPECT_TRUE(pass_after(before));
}

}  // namespace
}  // namespace korvane::rt
