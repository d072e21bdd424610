#include "rt/runtime/memory_release.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

// The resident kilobytes of the mapping that starts at `at`, from the process's own smaps.
std::optional<long> resident_kib_of(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    if (line.find('-') < line.find(' ') && line[line.find(' ') - 1] != ':') {
      inside = std::strtoull(line.c_str(), nullptr, 16) == reinterpret_cast<std::uintptr_t>(at);
    } else if (inside && line.starts_with("Rss:")) {
      return std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return std::nullopt;
}

// The end of start-up runs the registered steps as a pass does (the database's idle connections
// give back their caches there).
TEST(MemoryReleaseTest, StartUpReleaseRunsTheRegisteredSteps) {
  int runs = 0;
  {
    MemoryReleaseStep step = add_memory_release_step([&] { ++runs; });
    release_start_up_memory();
  }
  release_start_up_memory();
  EXPECT_EQ(runs, 1);
}

// A file of a few pages, each filled with its own letter, mapped privately twice: once read-only
// and touched (as code is), once written and then made read-only (as relocated tables are).
TEST(MemoryReleaseTest, StartUpReleaseDropsCleanFilePagesAndKeepsWrittenOnes) {
  constexpr std::size_t kPages = 4;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto path = std::filesystem::temp_directory_path() / ("korvane-release-" + std::to_string(::getpid()));
  {
    std::ofstream file(path, std::ios::binary);
    for (std::size_t i = 0; i < kPages; ++i) file << std::string(page, static_cast<char>('a' + i));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::filesystem::remove(path);
  const std::size_t size = kPages * page;
  auto* clean = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  auto* written = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ::close(fd);
  ASSERT_NE(clean, MAP_FAILED);
  ASSERT_NE(written, MAP_FAILED);
  long sum = 0;
  for (std::size_t i = 0; i < kPages; ++i) sum += clean[i * page];
  EXPECT_EQ(sum, 'a' + 'b' + 'c' + 'd');
  written[page] = 'X';
  ASSERT_EQ(::mprotect(written, size, PROT_READ), 0);
  ASSERT_GT(resident_kib_of(clean).value_or(0), 0);

  release_start_up_memory();

  EXPECT_EQ(resident_kib_of(clean), 0);
  EXPECT_EQ(clean[2 * page], 'c');  // mapped again from the file on the next touch
  EXPECT_EQ(written[page], 'X');
  EXPECT_EQ(written[page + 1], 'b');
  ::munmap(const_cast<char*>(clean), size);
  ::munmap(written, size);
}

}  // namespace
}  // namespace korvane::rt
