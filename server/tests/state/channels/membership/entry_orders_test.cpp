// The orders a channel keeps of its entries: removals' orders are kept up to a bound, the oldest
// dropped first, while an entry still in its list always keeps its own.
#include "state/channels/membership/entry_orders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::channel_membership {
namespace {

TEST(EntryOrders, OnlyTheOldestRemovalsPastTheBoundLoseTheirOrders) {
  ChannelEntryOrders orders;
  const std::size_t extra = 3;
  // The present entries are the oldest of all: they stay whatever their age.
  orders.emplace("present-a", protocol::ChangeOrder{0, "a"});
  orders.emplace("present-b", protocol::ChangeOrder{1, "a"});
  for (std::size_t i = 0; i < kKeptRemovalOrders + extra; ++i) {
    orders.emplace("removed-" + std::to_string(i), protocol::ChangeOrder{static_cast<std::int64_t>(100 + i), "a"});
  }
  trim_removal_orders(orders, {"present-a", "present-b"});
  EXPECT_EQ(orders.size(), kKeptRemovalOrders + 2);
  EXPECT_TRUE(orders.contains("present-a"));
  EXPECT_TRUE(orders.contains("present-b"));
  for (std::size_t i = 0; i < extra; ++i) EXPECT_FALSE(orders.contains("removed-" + std::to_string(i))) << i;
  EXPECT_TRUE(orders.contains("removed-" + std::to_string(extra)));
  EXPECT_TRUE(orders.contains("removed-" + std::to_string(kKeptRemovalOrders + extra - 1)));
}

TEST(EntryOrders, RemovalsWithinTheBoundAllKeepTheirOrders) {
  ChannelEntryOrders orders{{"one", {5, "a"}}, {"two", {6, "b"}}};
  trim_removal_orders(orders, {});
  EXPECT_EQ(orders.size(), 2U);
}

}  // namespace
}  // namespace korvane::channel_membership
