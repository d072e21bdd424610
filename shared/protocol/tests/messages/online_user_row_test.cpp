#include "messages/online_user_row.hpp"

#include <gtest/gtest.h>

namespace korvane::protocol {
namespace {

TEST(OnlineUserRow, LooksTheAttributeUpByNameKey) {
  const std::unordered_map<std::string, std::uint8_t> table = {{"bob", 1}};
  EXPECT_EQ(online_user_attribute(table, "BoB"), 1);
  EXPECT_EQ(online_user_attribute(table, "alice"), 2);
  EXPECT_EQ(online_user_row_key("a", "b"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace korvane::protocol
