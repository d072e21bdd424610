#include "storage/db/random_uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace korvane::db {
namespace {

// Identifiers are drawn in batches per thread: runs longer than a batch, on two threads, still
// give distinct version-4 identifiers.
TEST(RandomUuid, IdentifiersAreDistinctAcrossBatchesAndThreads) {
  constexpr int kPerThread = 100;
  auto draw = [](std::vector<RowId>& into) {
    for (int i = 0; i < kPerThread; ++i) {
      auto id = random_uuid_v4();
      ASSERT_TRUE(id.has_value());
      into.push_back(*id);
    }
  };
  std::vector<RowId> here;
  std::vector<RowId> there;
  std::thread other([&] { draw(there); });
  draw(here);
  other.join();
  std::set<RowId> distinct(here.begin(), here.end());
  distinct.insert(there.begin(), there.end());
  EXPECT_EQ(distinct.size(), 2u * kPerThread);
  for (const auto& id : distinct) {
    EXPECT_EQ(id[6] & 0xf0, 0x40);
    EXPECT_EQ(id[8] & 0xc0, 0x80);
  }
}

}  // namespace
}  // namespace korvane::db
