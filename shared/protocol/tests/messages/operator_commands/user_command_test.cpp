#include "messages/operator_commands/user_command.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(KillAndNuke, TargetAndWholePayload) {
  for (const std::uint16_t type : {610, 611}) {
    const auto decode = type == 610 ? decode_kill_user : decode_nuke_user;
    const auto decoded = decode(msg(type, "bob flooding the channel"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->target, "bob");
    EXPECT_EQ(decoded->payload, "bob flooding the channel");
    EXPECT_TRUE(decode(msg(type, "")).refused());
  }
  EXPECT_TRUE(decode_kill_user(msg(611, "bob")).not_this_message());
}

TEST(KillAndNukeLinked, CutTheOriginAtTheFirstSpace) {
  const auto linked = decode_linked_kill_user(msg(610, "op1 bob spam"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->origin, "op1");
  EXPECT_EQ(linked->record.target, "bob");
  for (const std::string payload : {" bob", "op1", "op1 "}) {
    EXPECT_TRUE(decode_linked_kill_user(msg(610, payload)).not_this_message()) << payload;
    EXPECT_TRUE(decode_linked_nuke_user(msg(611, payload)).not_this_message()) << payload;
  }
  EXPECT_EQ(decode_linked_nuke_user(msg(611, "op1 bob"))->record.target, "bob");
}

}  // namespace
}  // namespace korvane::protocol
