#include "storage/points/point_command.hpp"

#include <gtest/gtest.h>

#include "point_store_fixture.hpp"

namespace korvane::points {
namespace {

TEST(PointCommandArguments, SplitsTargetAmountAndReason) {
  struct Case {
    const char* text;
    PointCommandArguments expected;
  };
  const Case cases[] = {
      {"", {}},
      {"bob", {"bob", std::nullopt, std::nullopt}},
      {"bob 0x10", {"bob", "0x10", std::nullopt}},
      {"bob 5 thanks a lot", {"bob", "5", "thanks a lot"}},
      {"bob 5 \"for the files\"", {"bob", "5", "for the files"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_point_command_arguments(c.text), c.expected) << c.text;
}

class PointCommandTest : public testing::PointStoreTest {
 protected:
  PointTransferOutcome send(std::string_view amount, std::uint8_t level = 1, std::string_view target = "bob") {
    auto settings = read_point_settings(database());
    EXPECT_TRUE(settings.has_value());
    return transfer_points_between_users(PointRuleContext{store(), nullptr}, settings->settings, "alice", level,
                                         target, amount);
  }
};

TEST_F(PointCommandTest, AmountsAndRightsDecideTheReply) {
  const auto alice = add_user("alice", 20);
  const auto bob = add_user("bob", 0);
  add_user("unregistered", 0, false);
  using R = PointTransferReply;
  EXPECT_EQ(send("0x10"), (PointTransferOutcome{R::Done, 16, {4, 16}}));
  EXPECT_EQ(send("-5").reply, R::InvalidAmount);
  EXPECT_EQ(send("5000000000").reply, R::None);
  EXPECT_EQ(send("many").reply, R::None);
  EXPECT_EQ(send("  5").reply, R::Insufficient);
  EXPECT_EQ(send("1", 1, "unregistered").reply, R::None);
  EXPECT_EQ(send("1", 1, "alice"), (PointTransferOutcome{R::Done, 1, {4, 4}}));
  auto current = read_point_settings(database());
  auto settings = current->settings;
  settings.user_transfer_mod_plus_only = true;
  ASSERT_TRUE(save_point_settings(database(), current->revision, settings).has_value());
  EXPECT_EQ(send("1").reply, R::ModeratorOnly);
  EXPECT_EQ(send("1", 2).reply, R::Done);
  EXPECT_EQ(balance_of(alice), 3);
  EXPECT_EQ(balance_of(bob), 17);
}

}  // namespace
}  // namespace korvane::points
