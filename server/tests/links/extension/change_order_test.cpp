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

constexpr std::uint64_t kPrivate = 2;
constexpr std::uint64_t kModerated = 4;
constexpr std::uint64_t kTopic = 8;

struct OrderedModeCase {
  std::string name;
  std::uint64_t bits;
  ModeLetterOrders held;
  std::vector<ModeLetterChange> words;
  std::uint64_t expected_bits;
  ModeLetterOrders expected_orders;
  bool lost;
};

// Each letter is ordered on its own: a linked change's word applies only over a lower order of
// its own letter, and stores its order there even when the bit stays.
TEST(ApplyOrderedModeWords, EachWordWinsOrLosesOnItsOwnLetter) {
  const ChangeOrder order{200, "c"};
  const ChangeOrder older{100, "a"};
  const ChangeOrder newer{300, "a"};
  const std::vector<OrderedModeCase> cases = {
      {"no order held", 0, {}, {{kModerated, true}}, kModerated, {std::nullopt, std::nullopt, order, std::nullopt},
       false},
      {"over a lower order", kModerated, {std::nullopt, std::nullopt, older, std::nullopt}, {{kModerated, false}}, 0,
       {std::nullopt, std::nullopt, order, std::nullopt}, false},
      {"under a greater order", kModerated, {std::nullopt, std::nullopt, newer, std::nullopt}, {{kModerated, false}},
       kModerated, {std::nullopt, std::nullopt, newer, std::nullopt}, true},
      {"the same order again", kModerated, {std::nullopt, std::nullopt, order, std::nullopt}, {{kModerated, false}},
       kModerated, {std::nullopt, std::nullopt, order, std::nullopt}, true},
      {"another letter's greater order", kModerated, {std::nullopt, newer, std::nullopt, std::nullopt},
       {{kModerated, false}}, 0, {std::nullopt, newer, order, std::nullopt}, false},
      {"one word wins, one loses", 0, {std::nullopt, newer, older, std::nullopt},
       {{kPrivate, true}, {kModerated, true}}, kModerated, {std::nullopt, newer, order, std::nullopt}, true},
      {"the bit already so", kTopic, {}, {{kTopic, true}}, kTopic, {std::nullopt, std::nullopt, std::nullopt, order},
       false},
      {"two words of one letter in turn", 0, {}, {{kTopic, true}, {kTopic, false}}, 0,
       {std::nullopt, std::nullopt, std::nullopt, order}, false},
      {"a bit that is no letter", 0, {}, {{16, true}}, 0, {}, false},
  };
  for (const auto& c : cases) {
    const auto result = apply_ordered_mode_words(c.bits, c.held, c.words, order);
    EXPECT_EQ(result.bits, c.expected_bits) << c.name;
    EXPECT_EQ(result.orders, c.expected_orders) << c.name;
    EXPECT_EQ(result.lost, c.lost) << c.name;
    EXPECT_FALSE(result.taken) << c.name;
  }
}

// A change made here passes the order of every letter it names, so that it wins on every server.
TEST(ApplyLocalModeWords, NamedLettersTakeOneOrderPastAllOfTheirs) {
  const ModeLetterOrders held{std::nullopt, ChangeOrder{500, "z"}, ChangeOrder{100, "a"}, ChangeOrder{900, "a"}};
  const auto changed = apply_local_mode_words(0, held, {{kPrivate, true}, {kModerated, true}}, 200, "b");
  EXPECT_EQ(changed.bits, kPrivate | kModerated);
  ASSERT_TRUE(changed.taken);
  EXPECT_EQ(*changed.taken, (ChangeOrder{501, "b"}));
  EXPECT_EQ(changed.orders, (ModeLetterOrders{std::nullopt, changed.taken, changed.taken, ChangeOrder{900, "a"}}));

  // Words that change nothing take no order and go nowhere.
  const auto unchanged = apply_local_mode_words(kModerated, held, {{kModerated, true}, {kTopic, false}}, 200, "b");
  EXPECT_EQ(unchanged.bits, kModerated);
  EXPECT_FALSE(unchanged.taken);
  EXPECT_EQ(unchanged.orders, held);
}

}  // namespace
}  // namespace korvane::link_extension
