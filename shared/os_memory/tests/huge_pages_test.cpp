#include "huge_pages.hpp"

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

namespace korvane::os_memory {
namespace {

TEST(HugePageAllocator, GivesLargeBlocksOnWholeHugePages) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  HugePageAllocator<std::uint64_t> allocator;
  // Below the large size, just at it, one word past a huge page, and several huge pages.
  for (const std::size_t words : {std::size_t{1}, std::size_t{1} << 17, kHugePage / 8 + 1, 3 * kHugePage / 8}) {
    std::uint64_t* block = allocator.allocate(words);
    ASSERT_NE(block, nullptr);
    if (words * 8 >= (std::size_t{1} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u) << words;
    }
    for (std::size_t i = 0; i < words; ++i) block[i] = i;  // every word of it is the caller's
    EXPECT_EQ(block[words - 1], words - 1);
    allocator.deallocate(block, words);
  }
}

}  // namespace
}  // namespace korvane::os_memory
