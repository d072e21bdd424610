#include "messages/ignore_list.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(IgnoreList, AddAndRemoveTakeTheWholePayload) {
  const auto add = decode_ignore_list_command(msg(322, "bob smith"));
  ASSERT_TRUE(add.ok());
  EXPECT_EQ(add->kind, IgnoreListKind::Add);
  EXPECT_EQ(add->user, "bob smith");
  EXPECT_EQ(decode_ignore_list_command(msg(323, "QbobQ"))->user, testing::q("QbobQ"));
  EXPECT_TRUE(decode_ignore_list_command(msg(322, "")).refused());
  EXPECT_TRUE(decode_ignore_list_command(msg(323, "")).refused());
}

TEST(IgnoreList, ShowAndClearIgnoreThePayload) {
  EXPECT_EQ(decode_ignore_list_command(msg(320, "anything"))->kind, IgnoreListKind::Show);
  EXPECT_EQ(decode_ignore_list_command(msg(326, ""))->kind, IgnoreListKind::Clear);
  EXPECT_TRUE(decode_ignore_list_command(msg(321, "x")).not_this_message());
}

TEST(IgnoreList, RepliesCarryTheirText) {
  EXPECT_EQ(testing::parts(encode_text_message(321, "bob", 100)), testing::frame_of(321, "bob"));
}

}  // namespace
}  // namespace korvane::protocol
