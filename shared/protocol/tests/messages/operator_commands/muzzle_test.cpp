#include "messages/operator_commands/muzzle.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(Muzzle, TargetIsTheFirstArgumentAndThePayloadIsKept) {
  const auto invert = decode_muzzle_command(msg(8108, "bob"));
  ASSERT_TRUE(invert.ok());
  EXPECT_EQ(invert->kind, MuzzleKind::Invert);
  EXPECT_EQ(invert->target, "bob");
  EXPECT_EQ(invert->payload, "bob");
  const auto muzzle = decode_muzzle_command(msg(622, "bob Qtoo loudQ"));
  EXPECT_EQ(muzzle->kind, MuzzleKind::Muzzle);
  EXPECT_EQ(muzzle->target, "bob");
  EXPECT_EQ(muzzle->payload, testing::q("bob Qtoo loudQ"));
  EXPECT_EQ(decode_muzzle_command(msg(623, "bob"))->kind, MuzzleKind::Unmuzzle);
  EXPECT_TRUE(decode_muzzle_command(msg(622, "")).refused());
  EXPECT_TRUE(decode_muzzle_command(msg(624, "bob")).not_this_message());
}

TEST(MuzzleLinked, CutsTheOriginAtTheFirstSpace) {
  const auto linked = decode_linked_muzzle_command(msg(622, "op1 bob spam"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->origin, "op1");
  EXPECT_EQ(linked->record.target, "bob");
  EXPECT_EQ(linked->record.payload, "bob spam");
  for (const std::string payload : {" bob", "op1", "op1 "}) {
    EXPECT_TRUE(decode_linked_muzzle_command(msg(622, payload)).not_this_message()) << payload;
  }
  EXPECT_TRUE(decode_linked_muzzle_command(msg(8108, "op1 bob")).not_this_message());
}

}  // namespace
}  // namespace korvane::protocol
