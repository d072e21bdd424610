#include "state/remote_users/keyed_hash.hpp"

#include <gtest/gtest.h>

namespace korvane::remote_user_directory {
namespace {

TEST(KeyedStringHashTest, EachTableHasItsOwnKeyAndHashesAlikeWithIt) {
  const KeyedStringHash first;
  const KeyedStringHash second;
  ASSERT_TRUE(first.keyed());
  ASSERT_TRUE(second.keyed());
  const KeyedStringHash copy = first;  // a copy of a table's hash keeps the table's key
  int differing = 0;
  for (std::string_view name : {"alice", "bob", "carol", "dave", "", "\xe3\x81\x82"}) {
    EXPECT_EQ(first(name), first(std::string(name)));
    EXPECT_EQ(first(name), copy(name));
    differing += first(name) != second(name) ? 1 : 0;
  }
  // Two random keys give the same hash for a text only by chance (2^-64 each).
  EXPECT_EQ(differing, 6);
}

}  // namespace
}  // namespace korvane::remote_user_directory
