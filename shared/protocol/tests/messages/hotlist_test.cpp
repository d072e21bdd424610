#include "messages/hotlist.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::msg;
using testing::parts;

TEST(Hotlist, KindsAndWholePayload) {
  const std::vector<std::pair<std::uint16_t, HotlistKind>> kinds = {
      {207, HotlistKind::Add}, {208, HotlistKind::Remove}, {303, HotlistKind::List}};
  for (const auto& [type, kind] : kinds) {
    const auto decoded = decode_hotlist_message(msg(type, "bob extra"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->kind, kind);
    EXPECT_EQ(decoded->payload, "bob extra");
  }
  EXPECT_TRUE(decode_hotlist_message(msg(207, "")).refused());
  EXPECT_EQ(decode_hotlist_message(msg(207, " "))->payload, " ");
  EXPECT_TRUE(decode_hotlist_message(msg(209, "bob")).not_this_message());
}

TEST(Hotlist, Replies) {
  EXPECT_EQ(parts(encode_hotlist_ack("bob", 100)), frame_of(301, "bob"));
  EXPECT_EQ(parts(encode_hotlist_error("bob", 100)), frame_of(302, "bob"));
  EXPECT_EQ(build_user_signon("bob", 7), msg(209, "bob 7"));
  EXPECT_EQ(parts(encode_user_signon("bob", 255, 100)), frame_of(209, "bob 255"));
  EXPECT_EQ(build_user_signoff("bob"), msg(210, "bob"));
  EXPECT_EQ(encode_user_signon("bob", 1, 3).error().kind, FrameErrorKind::PayloadTooLarge);
}

}  // namespace
}  // namespace korvane::protocol
