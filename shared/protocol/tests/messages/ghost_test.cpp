#include "messages/ghost.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;
using testing::refusal_of;

TEST(Ghost, UserAndPasswordWithTwoRefusalKinds) {
  const auto ghost = decode_ghost_command(msg(8120, "bob secret extra"));
  ASSERT_TRUE(ghost.ok());
  EXPECT_EQ(ghost->user, "bob");
  EXPECT_EQ(ghost->password.expose(), "secret");
  EXPECT_EQ(refusal_of(decode_ghost_command(msg(8120, ""))), GhostRefusal::EmptyPayload);
  EXPECT_EQ(refusal_of(decode_ghost_command(msg(8120, "bob"))), GhostRefusal::TooFewArguments);
  EXPECT_TRUE(decode_ghost_command(msg(8121, "bob pw")).not_this_message());
  EXPECT_EQ(testing::parts(encode_ghost_reply(100)), testing::frame_of(8120, ""));
}

}  // namespace
}  // namespace korvane::protocol
