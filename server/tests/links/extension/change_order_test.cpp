#include "links/extension/change_order.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::link_extension {
namespace {

struct NextCase {
  std::int64_t now;
  std::optional<ChangeOrder> held;
  ChangeOrder expected;
};

// A change made here always wins over the one the channel holds, behind a slow clock too.
TEST(NextLocalOrder, TakesTheClockButPassesTheHeldOrder) {
  const std::vector<NextCase> cases = {
      {100, std::nullopt, {100, "beta"}},
      {100, ChangeOrder{99, "zulu"}, {100, "beta"}},
      {100, ChangeOrder{100, "alpha"}, {101, "beta"}},
      {100, ChangeOrder{100, "zulu"}, {101, "beta"}},
      {100, ChangeOrder{5000, "alpha"}, {5001, "beta"}},
      {-3, std::nullopt, {0, "beta"}},
  };
  for (const auto& c : cases) {
    const ChangeOrder next = next_local_order(c.now, "beta", c.held);
    EXPECT_EQ(next, c.expected) << c.now;
    EXPECT_TRUE(order_wins(next, c.held)) << c.now;
  }
}

TEST(OrderWins, OnlyAGreaterOrderReplacesTheHeldOne) {
  EXPECT_TRUE(order_wins(ChangeOrder{1, "a"}, std::nullopt));
  EXPECT_TRUE(order_wins(ChangeOrder{2, "a"}, ChangeOrder{1, "b"}));
  EXPECT_TRUE(order_wins(ChangeOrder{1, "b"}, ChangeOrder{1, "a"}));
  EXPECT_FALSE(order_wins(ChangeOrder{1, "a"}, ChangeOrder{1, "a"}));
  EXPECT_FALSE(order_wins(ChangeOrder{1, "a"}, ChangeOrder{1, "b"}));
  EXPECT_FALSE(order_wins(ChangeOrder{1, "z"}, ChangeOrder{2, "a"}));
}

}  // namespace
}  // namespace korvane::link_extension
